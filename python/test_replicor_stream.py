"""Checks replicor_stream against `replicor dump --nested` on the Stream files given; with
--errors first, prints for each file the StreamError it raises ("ok" when it reads)."""

import json
import subprocess
import sys

import replicor_stream


def main(tool, paths):
    for path in paths:
        expected = json.loads(subprocess.run([tool, "dump", "--nested", path], check=True,
                                             capture_output=True).stdout)["root"]
        actual = replicor_stream.to_json_form(replicor_stream.read_file(path))["$stream"]
        if actual != expected:
            print("%s: the Python reader differs from dump --json:" % path)
            print(json.dumps(actual)[:2000])
            print(json.dumps(expected)[:2000])
            return 1
        print("%s: same as dump --json" % path)
    return 0


def errors(paths):
    # Any other exception escapes and fails the run.
    for path in paths:
        try:
            replicor_stream.read_file(path)
            print("ok")
        except replicor_stream.StreamError as e:
            print("StreamError: %s" % e)
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "--errors":
        sys.exit(errors(sys.argv[2:]))
    sys.exit(main(sys.argv[1], sys.argv[2:]))
