// harbrin-debug --dap driven by the debug-adapter test client that editors' adapters are tested
// with, on a simulated bench of its own: one session from launch to disconnect, step by step.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const { hexBytes } = require('./hex_bytes');

const binDir = process.env.HARBRIN_BIN_DIR;
const programDir = process.env.DAP_PROGRAM_DIR;
const sourceFile = process.env.DAP_SOURCE_FILE;

// The program's lines the tests stop at (tests/dap/programs/shapes.c).
const LINE_SCALE = 16;    // int r = p->y * k;       (main -> measure -> area -> scale)
const LINES_MORE = [17, 18, 28, 37];

test('a DAP session on the simulated bench', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'harbrin-dap-'));
  for (const f of ['shapes.ihx', 'shapes.cdb']) fs.copyFileSync(path.join(programDir, f), path.join(dir, f));
  fs.copyFileSync(sourceFile, path.join(dir, 'shapes.c'));
  const env = { ...process.env, HARBRIN_ADAPTER: 'sim', HARBRIN_SIM_DIR: path.join(dir, 'sim'), HARBRIN_NO_WAIT: '1' };
  delete env.HARBRIN_ANSWER;
  execFileSync(path.join(binDir, 'harbrin-sim'), ['chip', '0x5D007'], { env });

  const program = path.join(dir, 'shapes.ihx');
  const source = path.join(dir, 'shapes.c');
  const dc = new DebugClient(path.join(binDir, 'harbrin-debug'), '--dap', 'harbrin', { env, cwd: dir }, true);
  dc.defaultTimeout = 20000;
  await dc.start();
  t.after(() => { fs.rmSync(dir, { recursive: true, force: true }); });

  const vars = async (ref) => (await dc.variablesRequest({ variablesReference: ref })).body.variables;
  const byName = (list, name) => {
    const v = list.find((x) => x.name === name);
    assert.ok(v, `no variable ${name} among ${list.map((x) => x.name).join(', ')}`);
    return v;
  };
  const scopes = async (frameId) => (await dc.scopesRequest({ frameId })).body.scopes;
  const scope = async (frameId, name) => byName((await scopes(frameId)).map((s) => ({ ...s, name: s.name })), name);
  let frames;

  await t.test('initialize states what the server does', async () => {
    const r = await dc.initializeRequest({ adapterID: 'harbrin', linesStartAt1: true, columnsStartAt1: true });
    const c = r.body;
    for (const yes of ['supportsConfigurationDoneRequest', 'supportsFunctionBreakpoints', 'supportsInstructionBreakpoints',
      'supportsSetVariable', 'supportsReadMemoryRequest', 'supportsDisassembleRequest', 'supportsSteppingGranularity']) {
      assert.strictEqual(c[yes], true, yes);
    }
    for (const no of ['supportsConditionalBreakpoints', 'supportsDataBreakpoints', 'supportsStepBack']) {
      assert.notStrictEqual(c[no], true, no);
    }
  });

  await t.test('launch to a source breakpoint three calls deep', async () => {
    const initialized = dc.waitForEvent('initialized');
    const stopped = dc.waitForEvent('stopped');
    await dc.launchRequest({ program, device: 'T5D007', adapter: 'sim', stopOnEntry: false });
    await initialized;
    const bp = await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: LINE_SCALE }] });
    assert.strictEqual(bp.body.breakpoints[0].verified, true);
    assert.strictEqual(bp.body.breakpoints[0].line, LINE_SCALE);
    await dc.configurationDoneRequest();
    const e = await stopped;
    assert.strictEqual(e.body.reason, 'breakpoint');
    assert.deepStrictEqual(e.body.hitBreakpointIds, [bp.body.breakpoints[0].id]);
  });

  await t.test('the stack trace names the calls from main', async () => {
    const st = await dc.stackTraceRequest({ threadId: 1 });
    frames = st.body.stackFrames;
    assert.deepStrictEqual(frames.map((f) => f.name), ['scale', 'area', 'measure', 'main']);
    assert.strictEqual(frames[0].line, LINE_SCALE);
    assert.strictEqual(path.basename(frames[0].source.path), 'shapes.c');
  });

  await t.test('locals of the top frame and of a caller', async () => {
    const top = await vars((await scope(frames[0].id, 'Locals')).variablesReference);
    assert.match(byName(top, 'k').value, /^2\b/);
    const caller = await vars((await scope(frames[2].id, 'Locals')).variablesReference);
    assert.match(byName(caller, 'n').value, /^2\b/);
    assert.match(byName(caller, 'i').value, /^0\b/);
  });

  await t.test('a struct through a pointer', async () => {
    const top = await vars((await scope(frames[0].id, 'Locals')).variablesReference);
    const p = byName(top, 'p');
    assert.ok(p.variablesReference > 0, 'the pointer expands');
    let members = await vars(p.variablesReference);
    // A pointer's child is what it points at; a struct's children are its members.
    if (members.length === 1 && members[0].variablesReference > 0 && !members.some((m) => m.name === 'x')) {
      members = await vars(members[0].variablesReference);
    }
    assert.match(byName(members, 'x').value, /^3\b/);
    assert.match(byName(members, 'y').value, /^260\b/);
    const hover = await dc.evaluateRequest({ expression: 'p->y', frameId: frames[0].id, context: 'hover' });
    assert.match(hover.body.result, /^260\b/);
  });

  await t.test('continue to the next hit', async () => {
    const stopped = dc.waitForEvent('stopped');
    await dc.continueRequest({ threadId: 1 });
    assert.strictEqual((await stopped).body.reason, 'breakpoint');
    frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
    const caller = await vars((await scope(frames[2].id, 'Locals')).variablesReference);
    assert.match(byName(caller, 'i').value, /^1\b/);
  });

  await t.test('an array element', async () => {
    const globals = await vars((await scope(frames[0].id, 'Globals')).variablesReference);
    const hist = byName(globals, 'g_hist');
    const elements = await vars(hist.variablesReference);
    assert.strictEqual(elements.length, 4);
    // scale ran once with k = 2, so g_hist[2] counted it.
    assert.match(byName(elements, '[2]').value, /^1\b/);
    assert.match(byName(elements, '[0]').value, /^0\b/);
  });

  await t.test('setVariable changes what the program computes', async () => {
    const globals = await vars((await scope(frames[0].id, 'Globals')).variablesReference);
    const pt = byName(globals, 'g_pt');
    const r = await dc.setVariableRequest({ variablesReference: pt.variablesReference, name: 'y', value: '100' });
    assert.match(r.body.value, /^100\b/);
    // This pass computes 100 * 2 + 3 instead of 260 * 2 + 3: measure(2) returns 523 + 203.
    const stopped = dc.waitForEvent('stopped');
    await dc.continueRequest({ threadId: 1 });
    await stopped;
    frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
    const result = await dc.evaluateRequest({ expression: 'g_result', frameId: frames[0].id, context: 'watch' });
    assert.match(result.body.result, /^726\b/);
  });

  await t.test('a breakpoint beyond the hardware\'s four', async () => {
    const lines = [LINE_SCALE, ...LINES_MORE];
    const r = await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: lines.map((line) => ({ line })) });
    const bps = r.body.breakpoints;
    assert.strictEqual(bps.length, 5);
    assert.deepStrictEqual(bps.map((b) => b.verified), [true, true, true, true, false]);
    assert.match(bps[4].message, /breakpoint/i);
    await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [] });
  });

  await t.test('readMemory gives the program\'s code', async () => {
    const r = await dc.customRequest('readMemory', { memoryReference: 'code:0x0000', offset: 0, count: 16 });
    const got = [...Buffer.from(r.body.data, 'base64')];
    assert.deepStrictEqual(got, hexBytes(fs.readFileSync(program, 'latin1'), 0, 16));
  });

  await t.test('disassemble at the stop', async () => {
    const at = frames[0].instructionPointerReference;
    const r = await dc.disassembleRequest({ memoryReference: at, instructionCount: 4 });
    const list = r.body.instructions;
    assert.strictEqual(list.length, 4);
    assert.strictEqual(parseInt(list[0].address, 16), parseInt(at, 16));
    const first = list[0].instructionBytes.split(' ').map((b) => parseInt(b, 16));
    const code = await dc.customRequest('readMemory', { memoryReference: at, count: first.length });
    assert.deepStrictEqual(first, [...Buffer.from(code.body.data, 'base64')]);
    assert.ok(list.every((i) => i.instruction.length > 0));
  });

  await t.test('pause of a running program', async () => {
    const stopped = dc.waitForEvent('stopped');
    await dc.continueRequest({ threadId: 1 });
    // While it runs, the thread list is still answered.
    assert.strictEqual((await dc.threadsRequest()).body.threads.length, 1);
    await dc.pauseRequest({ threadId: 1 });
    assert.strictEqual((await stopped).body.reason, 'pause');
    assert.ok((await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames.length >= 1);
  });

  await t.test('a malformed request gets an error and the session goes on', async () => {
    const answers = [];
    const dispatch = dc.dispatch.bind(dc);
    dc.dispatch = (body) => {
      const m = JSON.parse(body);
      if (m.type === 'response' && (m.request_seq === 0 || m.request_seq >= 9000)) answers.push(m);
      else dispatch(body);
    };
    const send = (text) => dc._adapterProcess.stdin.write(`Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`);
    send('{"seq": 9001, "type": "request", "command": "stackTrace", "arguments": {"threadId": "one", "levels": []}}');
    send('{"seq": 9002, "type": "request", "command": "frobnicate"}');
    send('{not json');
    const threads = await dc.threadsRequest();
    assert.strictEqual(threads.body.threads.length, 1);
    dc.dispatch = dispatch;
    assert.strictEqual(answers.length, 3, JSON.stringify(answers));
    assert.ok(answers.every((a) => a.success === false && a.message.length > 0), JSON.stringify(answers));
    assert.deepStrictEqual(answers.map((a) => a.request_seq), [9001, 9002, 0]);
  });

  await t.test('disconnect ends harbrin-debug', async () => {
    const exited = new Promise((resolve) => dc._adapterProcess.on('exit', (code) => resolve(code)));
    await dc.disconnectRequest({});
    assert.strictEqual(await exited, 0);
    // The bench is free again for the next program.
    execFileSync(path.join(binDir, 'harbrin-sim'), [], { env });
  });
});
