"""The examples of README.md run, in order, in an empty directory."""
import os
import re
from pathlib import Path

README = Path(__file__).resolve().parent.parent / "README.md"


def test_readme_examples_run(tmp_path, capsys):
    blocks = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)
    assert len(blocks) >= 8
    namespace = {"__name__": "readme"}
    here = os.getcwd()
    os.chdir(tmp_path)
    try:
        for number, block in enumerate(blocks, 1):
            exec(compile(block, f"README.md example {number}", "exec"), namespace)
    finally:
        os.chdir(here)
    out = capsys.readouterr().out
    assert "1 Müller GmbH 3.75 0.3333333333333333" in out
    assert "Acme Corp ['anvil', 'rocket']" in out and "Bolt & Co ['bolts']" in out
