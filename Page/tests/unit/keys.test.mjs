import { test } from "node:test";
import assert from "node:assert/strict";
import { blocksKeyDown, keyEventArguments } from "../../src/logic/keys.js";

test("passKeyEvent arguments: key code, release flag and modifier bits", () => {
    const cases = [
        ["plain key down", { keyCode: 65 }, false, [65, false, 0]],
        ["key up", { keyCode: 65 }, true, [65, true, 0]],
        ["shift, control, alt, meta", { keyCode: 70, shiftKey: true, ctrlKey: true, altKey: true, metaKey: true }, false, [70, false, 15]],
        ["alt alone", { keyCode: 70, altKey: true }, false, [70, false, 4]],
        ["no keyCode: which", { which: 13 }, false, [13, false, 0]],
        ["neither: 0", {}, true, [0, true, 0]],
        ["a repeat still reports its release", { keyCode: 65, repeat: true }, true, [65, true, 0]],
    ];
    for (const [what, event, up, expected] of cases) assert.deepEqual(keyEventArguments(event, up), expected, what);
    assert.equal(keyEventArguments({ keyCode: 65, repeat: true }, false), null, "auto-repeats are not sent");
});

test("blocked key defaults: shortcuts on Windows, Backspace everywhere, never in editable targets", () => {
    const div = { tagName: "DIV" };
    const input = { tagName: "INPUT" };
    const editable = { tagName: "DIV", isContentEditable: true };
    const cases = [
        ["ctrl+s on Windows", { key: "s", keyCode: 83, ctrlKey: true, target: div }, "Win32", true],
        ["ctrl+s on Linux", { key: "s", keyCode: 83, ctrlKey: true, target: div }, "Linux x86_64", false],
        ["plain key on Windows", { key: "s", keyCode: 83, target: div }, "Win32", false],
        ["Backspace on Linux", { key: "Backspace", keyCode: 8, target: div }, "Linux x86_64", true],
        ["Backspace in an input", { key: "Backspace", keyCode: 8, target: input }, "Linux x86_64", false],
        ["ctrl+a in a text area on Windows", { key: "a", keyCode: 65, ctrlKey: true, target: { tagName: "TEXTAREA" } }, "Win32", false],
        ["Backspace in contenteditable", { key: "Backspace", keyCode: 8, target: editable }, "Win32", false],
    ];
    for (const [what, event, platform, expected] of cases) assert.equal(blocksKeyDown(event, platform), expected, what);
});
