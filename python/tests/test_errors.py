"""Engine errors surface as VeldadbError with the engine's code and text."""
import pytest

import veldadb


def test_missing_table_raises_with_code_and_message(tmp_path):
    missing = tmp_path / "nothere"
    with pytest.raises(veldadb.VeldadbError) as info:
        veldadb.open(missing)
    e = info.value
    assert e.code == 56 and e.function == "DBUse"
    assert e.message == (f"Error in opening the file [{missing}.dbf]\n"
                         "Probably, the file does not exist")
    assert isinstance(e, FileNotFoundError) and e.reason == f"no such file: {missing}.dbf"
    assert str(e).startswith(f"[56] in DBUse: no such file: {missing}.dbf (Error in opening")


@pytest.mark.parametrize("fields, code, text", [
    ("X Q", 50, "Type of the field [Q] is invalid"),
    ("AMOUNT N 10 9", 52, "Size of the field [     9] is invalid"),
    ("NAME C 0", 52, "Size of the field [     0] is invalid"),
])
def test_field_lists_the_engine_refuses(tmp_path, fields, code, text):
    with pytest.raises(veldadb.VeldadbError) as info:
        veldadb.create(tmp_path / "t.dbf", fields)
    assert info.value.code == code and info.value.message.startswith(text)
    assert not (tmp_path / "t.dbf").exists()


def test_errors_inside_an_open_table(people, tmp_path):
    cases = [
        (lambda: people.create_index(tmp_path / "bad", "NAME+"), 104),
        (lambda: people.use_indexes(tmp_path / "missing"), 12),
        (lambda: people.seek("A"), 82),                  # no controlling index
    ]
    for call, code in cases:
        with pytest.raises(veldadb.VeldadbError) as info:
            call()
        assert info.value.code == code, info.value
        assert info.value.message
    people.bottom()
    people.skip()                                        # at the end
    with pytest.raises(veldadb.VeldadbError) as info:
        people.replace(AGE=1)
    assert info.value.code == 70
    # The table is still usable after the errors.
    assert people.top()["NAME"] == "BOBBY"


def test_closed_table_and_shared_versus_exclusive_opens(people):
    path = people.path
    with veldadb.open(path) as again:                    # shared is the default
        assert len(again) == 3
        with pytest.raises(veldadb.VeldadbError) as info:
            veldadb.open(path, exclusive=True)
        assert info.value.code == 57
    people.close()
    with pytest.raises(ValueError):
        len(people)
    with veldadb.open(path, exclusive=True) as alone:
        assert len(alone) == 3
