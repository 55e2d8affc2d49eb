{
  "variables": {
    "ranvique_root%": "<!(node scripts/paths.js root)",
    "ranvique_stb%": "<!(node scripts/paths.js stb)",
    "ranvique_dirs%": "<!(node scripts/paths.js dirs)"
  },
  "targets": [
    {
      "target_name": "ranvique",
      "sources": [
        "src/addon.cpp",
        "<(ranvique_root)/src/ranvique.cpp"
      ],
      "include_dirs": [
        "<!(node -p \"require('node-addon-api').include_dir\")",
        "<(ranvique_root)/src"
      ],
      "defines": [
        "NAPI_VERSION=8",
        "NODE_ADDON_API_DISABLE_DEPRECATED",
        "NAPI_CPP_EXCEPTIONS"
      ],
      "cflags!": ["-fno-exceptions"],
      "cflags_cc!": ["-fno-exceptions", "-std=gnu++17", "-std=gnu++20"],
      "cflags": ["-Wall", "-Wextra", "-ffp-contract=off"],
      "cflags_cc": ["-std=c++17", "-fexceptions", "-Wpedantic", "-isystem", "<(ranvique_stb)", "-fvisibility=hidden"],
      "ldflags": ["-Wl,--version-script=<(module_root_dir)/src/exports.map"],
      "conditions": [
        ["ranvique_dirs=='1'", {
          "defines": ["RANVIQUE_NODE_DIRS=1"],
          "include_dirs": ["<(ranvique_root)/dirs"],
          "sources": ["<!@(node -e \"const p=require('./scripts/paths.js');const fs=require('fs');const d=p.root()+'/dirs';console.log(fs.readdirSync(d).filter(n=>n.endsWith('.cpp')).map(n=>d+'/'+n).join(' '))\")"]
        }]
      ]
    }
  ]
}
