"""The table of approve cases (approve_cases.json) that the command line, the Python package and the Node
package run alike: laying a case out, running its steps through one host, checking its folders byte for byte."""

import json
import os
import shutil
import tempfile

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "approve_cases.json")


def lay_out(root, case, images):
    """Writes a case's files, links and folders under root."""
    for rel, key in case.get("files", {}).items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(images[key])
    for rel, target in case.get("links", {}).items():
        os.symlink(target, os.path.join(root, rel))
    for rel in case.get("folders", []):
        os.makedirs(os.path.join(root, rel), exist_ok=True)


def case_tree(root, case, images):
    """Every file and link under the case's checked folders, as the table writes them."""
    keys = {data: key for key, data in images.items()}
    skip = set(case.get("skip_tree", []))
    out = {}
    for top in case["check"]:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            rel_folder = os.path.relpath(folder, root)
            dirs[:] = [d for d in dirs if os.path.join(rel_folder, d) not in skip and
                       not os.path.islink(os.path.join(folder, d))]
            for name in files + [d for d in os.listdir(folder) if os.path.islink(os.path.join(folder, d))
                                 and os.path.isdir(os.path.join(folder, d))]:
                full, rel = os.path.join(folder, name), os.path.join(rel_folder, name)
                if os.path.islink(full):
                    out[rel] = "->" + os.readlink(full)
                else:
                    with open(full, "rb") as f:
                        data = f.read()
                    out[rel] = keys.get(data, data.hex())
    return out


def run_case(test, case, images, dirs, approve):
    """Runs a case of the table through one host: dirs(cwd, baseline, actual, report, include) and
    approve(cwd, report, paths, all_changed, run) each give (lines, error) with error None when done."""
    root = os.path.realpath(tempfile.mkdtemp(prefix="ranvique-case-"))
    try:
        lay_out(root, case, images)
        runs = []
        for k, step in enumerate(case["steps"]):
            def fill(text):
                text = text.replace("{ROOT}", root)
                if runs:
                    text = text.replace("{CURRENT}", runs[-1])
                if len(runs) > 1:
                    text = text.replace("{EARLIER}", runs[-2])
                return text
            where = "%s, step %d" % (case["name"], k + 1)
            cwd = os.path.join(root, step.get("cwd", "."))
            if "dirs" in step:
                error = dirs(cwd, step["dirs"][0], step["dirs"][1], step["report"], step.get("include", []))
                test.assertEqual(error, fill(step["error"]) if "error" in step else None, where)
                if error is None:
                    with open(os.path.join(cwd, step["report"], "report.json"), encoding="utf-8") as f:
                        runs.append(json.load(f)["run"])
            elif "approve" in step:
                run_id = {None: None, "current": runs[-1] if runs else None,
                          "earlier": runs[-2] if len(runs) > 1 else None}[step.get("run")]
                lines, error = approve(cwd, fill(step["approve"]), [fill(p) for p in step.get("paths", [])],
                                       step.get("all", False), run_id)
                test.assertEqual((lines, error), (step.get("lines", []), fill(step["error"]) if "error" in step else None),
                                 where)
            elif "write" in step:
                with open(os.path.join(root, step["write"]), "wb") as f:
                    f.write(images[step["image"]])
            elif "edit" in step:
                path = os.path.join(root, step["edit"], "report.json")
                with open(path, encoding="utf-8") as f:
                    report = json.load(f)
                report.update({key: fill(value) for key, value in step.get("set", {}).items()})
                for key in step.get("drop", []):
                    report.pop(key, None)
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(report, f)
            if "tree" in step:
                test.assertEqual(case_tree(root, case, images), step["tree"], where)
            for rel in step.get("absent", []):
                test.assertFalse(os.path.lexists(os.path.join(root, rel)), "%s: %s exists" % (where, rel))
    finally:
        shutil.rmtree(root, ignore_errors=True)
