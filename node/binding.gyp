{
  "variables": {
    "ranvique_root%": "<!(node scripts/paths.js root)",
    "ranvique_stb%": "<!(node scripts/paths.js stb)",
    "ranvique_has_dirs%": "<!(node scripts/paths.js has-dirs)",
    "python%": "python3"
  },
  "targets": [
    {
      "target_name": "ranvique",
      "sources": [
        "src/addon.cpp",
        "<!@(node scripts/paths.js core-sources)",
        "<(ranvique_root)/verdict/verdict.cpp",
        "<(ranvique_root)/png/ranvique_png.cpp",
        "<!@(node scripts/paths.js dirs-sources)"
      ],
      "include_dirs": [
        "<!(node -p \"require('node-addon-api').include_dir\")",
        "<(ranvique_root)",
        "<(ranvique_root)/src",
        "<(ranvique_root)/verdict",
        "<(ranvique_root)/dirs"
      ],
      "defines": [
        "NAPI_VERSION=8",
        "NODE_ADDON_API_DISABLE_DEPRECATED",
        "NAPI_CPP_EXCEPTIONS",
        "RANVIQUE_PNG_LIBDEFLATE",
        "<!@(node scripts/paths.js dirs-defines)"
      ],
      "cflags!": ["-fno-exceptions"],
      "cflags_cc!": ["-fno-exceptions", "-std=gnu++17", "-std=gnu++20"],
      "cflags": ["-Wall", "-Wextra", "-ffp-contract=off", "-fwrapv", "-ftrivial-auto-var-init=zero"],
      "cflags_cc": ["-std=c++17", "-fexceptions", "-Wpedantic", "-isystem", "<(ranvique_stb)", "-fvisibility=hidden"],
      "ldflags": ["-Wl,--version-script=<(module_root_dir)/src/exports.map"],
      "libraries": ["-ldeflate"],
      "conditions": [
        ["ranvique_has_dirs==1", {
          "actions": [
            {
              "action_name": "report_page",
              "message": "Embedding the report page (dirs/page) in report_page.h",
              "inputs": ["<!@(node scripts/paths.js page-files)"],
              "outputs": ["<(SHARED_INTERMEDIATE_DIR)/ranvique/report_page.h"],
              "action": ["<(python)", "<(ranvique_root)/dirs/page/embed.py", "<@(_outputs)", "<(ranvique_root)/dirs/page"]
            }
          ],
          "include_dirs": ["<(SHARED_INTERMEDIATE_DIR)/ranvique"]
        }]
      ]
    }
  ]
}
