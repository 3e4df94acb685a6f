// harbrin-debug --dap on counter.c (the command line's test program too), which greets on the
// serial line and then calls bump() forever: run control by line and by instruction, function
// and instruction breakpoints, writeMemory, the chip's serial output, the Peripherals scope, and
// an attach to a chip whose program the driver's connect erased.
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
const sourceFile = process.env.DAP_COUNTER_SOURCE;

// counter.c's lines.
const LINE_MAIN = 25;     // SCON = 0x50;
const LINE_BUMP = 18;     // counter += by;
const LINE_BUMP_2 = 19;   // total += counter;
const LINE_CALL_1 = 31;   // bump(1);
const LINE_CALL_2 = 32;   // bump(2);
const LINE_IDLE = 33;     // idle++;

function bench() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'harbrin-dap-counter-'));
  for (const f of ['counter.ihx', 'counter.cdb']) fs.copyFileSync(path.join(programDir, f), path.join(dir, f));
  fs.copyFileSync(sourceFile, path.join(dir, 'counter.c'));
  const env = { ...process.env, HARBRIN_ADAPTER: 'sim', HARBRIN_SIM_DIR: path.join(dir, 'sim'), HARBRIN_NO_WAIT: '1' };
  delete env.HARBRIN_ANSWER;
  delete env.HARBRIN_SIM_SERIAL;
  execFileSync(path.join(binDir, 'harbrin-sim'), ['chip', '0x5D007'], { env });
  return { dir, env, program: path.join(dir, 'counter.ihx') };
}

async function client(b) {
  const dc = new DebugClient(path.join(binDir, 'harbrin-debug'), '--dap', 'harbrin', { env: b.env, cwd: b.dir }, true);
  dc.defaultTimeout = 20000;
  await dc.start();
  // Events in the order they came, to tell what came before a stop.
  dc.log = [];
  for (const kind of ['output', 'stopped']) dc.on(kind, (e) => dc.log.push(e));
  await dc.initializeRequest({ adapterID: 'harbrin', linesStartAt1: true, columnsStartAt1: true });
  return dc;
}

async function top(dc) {
  const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
  return frames[0];
}

async function evaluate(dc, expression) {
  const frame = await top(dc);
  return (await dc.evaluateRequest({ expression, frameId: frame.id, context: 'watch' })).body;
}

// Sends a run request and waits for the stop it ends in.
async function run(dc, request, args = {}) {
  const stopped = dc.waitForEvent('stopped');
  await dc.customRequest(request, { threadId: 1, ...args });
  return (await stopped).body;
}

async function disconnect(dc) {
  const exited = new Promise((resolve) => dc._adapterProcess.on('exit', (code) => resolve(code)));
  await dc.disconnectRequest({});
  assert.strictEqual(await exited, 0);
}

test('run control, breakpoints, memory and the serial line of a launched program', async (t) => {
  const b = bench();
  t.after(() => fs.rmSync(b.dir, { recursive: true, force: true }));
  const dc = await client(b);
  let bumpStart;  // bump()'s first address, where its function breakpoint stopped

  await t.test('launch stops on entry at the reset address', async () => {
    const stopped = dc.waitForEvent('stopped');
    await dc.launchRequest({ program: b.program, device: 'T5D007', adapter: 'sim', stopOnEntry: true });
    await dc.configurationDoneRequest();
    assert.strictEqual((await stopped).body.reason, 'entry');
    assert.strictEqual(parseInt((await top(dc)).instructionPointerReference, 16), 0);
  });

  await t.test('a function breakpoint stops at the first line of the function\'s body', async () => {
    const r = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'main' }, { name: 'nosuch' }] });
    const [main, missing] = r.body.breakpoints;
    assert.strictEqual(main.verified, true);
    assert.strictEqual(main.line, LINE_MAIN);
    assert.strictEqual(missing.verified, false);
    assert.match(missing.message, /nosuch/);
    const stop = await run(dc, 'continue');
    assert.strictEqual(stop.reason, 'breakpoint');
    assert.deepStrictEqual(stop.hitBreakpointIds, [main.id]);
    const frame = await top(dc);
    assert.strictEqual(frame.name, 'main');
    assert.strictEqual(frame.line, LINE_MAIN);
  });

  await t.test('the chip\'s serial output comes as output events before the stop', async () => {
    const r = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'bump' }] });
    assert.strictEqual(r.body.breakpoints[0].line, LINE_BUMP);
    dc.log.length = 0;
    const stop = await run(dc, 'continue');
    assert.strictEqual(stop.reason, 'breakpoint');
    const serial = dc.log.filter((e) => e.event === 'output' && e.body.category === 'stdout');
    assert.strictEqual(serial.map((e) => e.body.output).join(''), 'hi\n');
    const stopAt = dc.log.findIndex((e) => e.event === 'stopped');
    assert.ok(dc.log.indexOf(serial[serial.length - 1]) < stopAt, 'the output is told before the stop');
    const frame = await top(dc);
    assert.deepStrictEqual([frame.name, frame.line], ['bump', LINE_BUMP]);
    // The first call: main's greeting is out, nothing counted yet.
    assert.match((await evaluate(dc, 'counter')).result, /^0\b/);
    bumpStart = frame.instructionPointerReference;
    // The steps below go over calls of bump(), which its breakpoint would stop inside.
    await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
  });

  // From the first halt in bump(1) (sdcc passes its argument in a register the .cdb does not
  // name, so the global it adds to tells which call this is): each step's request, and where
  // it must end. bump(1)'s call is the last code of line 31, so returning lands on line 32.
  const steps = [
    { name: 'stepOut returns to the line after the call', request: 'stepOut', fn: 'main', line: LINE_CALL_2, counter: 1 },
    { name: 'next steps over bump(2)', request: 'next', fn: 'main', line: LINE_IDLE, counter: 3 },
    { name: 'next over idle++ goes round the loop', request: 'next', fn: 'main', line: LINE_CALL_1 },
    { name: 'next over bump(1) stops at a breakpoint inside it', request: 'next', breakIn: 'bump', reason: 'breakpoint', fn: 'bump', line: LINE_BUMP, counter: 3 },
    { name: 'stepOut from bump(1)', request: 'stepOut', fn: 'main', line: LINE_CALL_2, counter: 4 },
    { name: 'stepIn enters bump(2)', request: 'stepIn', fn: 'bump', line: LINE_BUMP, counter: 4 },
  ];
  for (const s of steps) {
    await t.test(s.name, async () => {
      if (s.breakIn) await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: s.breakIn }] });
      const stop = await run(dc, s.request);
      if (s.breakIn) await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
      assert.strictEqual(stop.reason, s.reason ?? 'step');
      const frame = await top(dc);
      assert.deepStrictEqual([frame.name, frame.line], [s.fn, s.line]);
      if (s.counter !== undefined) assert.match((await evaluate(dc, 'counter')).result, new RegExp(`^${s.counter}\\b`));
    });
  }

  await t.test('writeMemory changes a variable that the program then uses', async () => {
    const counter = await evaluate(dc, 'counter');
    assert.match(counter.memoryReference, /^data:0x/);
    const w = await dc.customRequest('writeMemory', { memoryReference: counter.memoryReference, data: Buffer.from([0x40]).toString('base64') });
    assert.strictEqual(w.body.bytesWritten, 1);
    const back = await dc.customRequest('readMemory', { memoryReference: counter.memoryReference, count: 1 });
    assert.deepStrictEqual([...Buffer.from(back.body.data, 'base64')], [0x40]);
    // counter += by, in bump(2).
    await run(dc, 'next');
    assert.strictEqual((await top(dc)).line, LINE_BUMP_2);
    assert.match((await evaluate(dc, 'counter')).result, /^66\b/);
  });

  await t.test('steps by instruction move the PC by one instruction', async () => {
    for (const request of ['stepIn', 'next']) {
      const before = await top(dc);
      const at = parseInt(before.instructionPointerReference, 16);
      const insn = (await dc.disassembleRequest({ memoryReference: before.instructionPointerReference, instructionCount: 1 })).body.instructions[0];
      assert.doesNotMatch(insn.instruction, /CALL/, 'the line has no call');
      const length = insn.instructionBytes.split(' ').length;
      await run(dc, request, { granularity: 'instruction' });
      assert.strictEqual(parseInt((await top(dc)).instructionPointerReference, 16), at + length, request);
    }
  });

  await t.test('an instruction breakpoint stops at its address, offset included', async () => {
    const start = await dc.disassembleRequest({ memoryReference: bumpStart, instructionCount: 2 });
    const second = parseInt(start.body.instructions[1].address, 16);
    const r = await dc.customRequest('setInstructionBreakpoints', {
      breakpoints: [{ instructionReference: bumpStart, offset: second - parseInt(bumpStart, 16) }],
    });
    assert.strictEqual(r.body.breakpoints[0].verified, true);
    const stop = await run(dc, 'continue');
    assert.strictEqual(stop.reason, 'breakpoint');
    assert.deepStrictEqual(stop.hitBreakpointIds, [r.body.breakpoints[0].id]);
    const frame = await top(dc);
    assert.strictEqual(parseInt(frame.instructionPointerReference, 16), second);
    assert.deepStrictEqual([frame.name, frame.line], ['bump', LINE_BUMP]);
    await dc.customRequest('setInstructionBreakpoints', { breakpoints: [] });
  });

  await t.test('the Peripherals scope shows the serial port as the program set it', async () => {
    const frame = await top(dc);
    const scopes = (await dc.scopesRequest({ frameId: frame.id })).body.scopes;
    const periph = scopes.find((s) => s.name === 'Peripherals');
    assert.ok(periph, scopes.map((s) => s.name).join(', '));
    const views = (await dc.variablesRequest({ variablesReference: periph.variablesReference })).body.variables;
    const serial = views.find((v) => /Serial/.test(v.name));
    assert.ok(serial, views.map((v) => v.name).join(', '));
    const rows = (await dc.variablesRequest({ variablesReference: serial.variablesReference })).body.variables;
    // main() set SCON = 0x50 (mode 1, receiver on); TI was cleared after each byte.
    const scon = rows.find((v) => /^S0?CON0?$/.test(v.name));
    assert.ok(scon, rows.map((v) => v.name).join(', '));
    assert.strictEqual(scon.value.toUpperCase(), '0X50');
  });

  await t.test('disconnect', async () => disconnect(dc));
});

test('attach to a chip whose program the connect erased, then launch', async (t) => {
  const b = bench();
  t.after(() => fs.rmSync(b.dir, { recursive: true, force: true }));
  // The chip is programmed first, as chipforge would leave it.
  execFileSync(path.join(binDir, 'harbrin-sim'), ['program', b.program], { env: b.env });
  const dc = await client(b);

  await t.test('attach is refused: the symbols would describe code that is no longer there', async () => {
    await assert.rejects(dc.attachRequest({ program: b.program, device: 'T5D007', adapter: 'sim' }),
      /code differs from .*counter\.ihx at 0x0000 \(the connect erased the debug area of the flash\): launch/);
  });

  await t.test('the session goes on: a launch then runs to a function breakpoint', async () => {
    const stopped = dc.waitForEvent('stopped');
    await dc.launchRequest({ program: b.program, device: 'T5D007', adapter: 'sim', stopOnEntry: true });
    await dc.configurationDoneRequest();
    assert.strictEqual((await stopped).body.reason, 'entry');
    const r = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'bump' }] });
    assert.strictEqual(r.body.breakpoints[0].verified, true);
    assert.strictEqual((await run(dc, 'continue')).reason, 'breakpoint');
    const frame = await top(dc);
    assert.deepStrictEqual([frame.name, frame.line], ['bump', LINE_BUMP]);
    const code = await dc.customRequest('readMemory', { memoryReference: 'code:0x0000', count: 32 });
    assert.deepStrictEqual([...Buffer.from(code.body.data, 'base64')], hexBytes(fs.readFileSync(b.program, 'latin1'), 0, 32));
  });

  await t.test('a second launch or attach is refused while one runs', async () => {
    await assert.rejects(dc.attachRequest({ program: b.program, device: 'T5D007' }), /already running/);
  });

  await t.test('disconnect', async () => disconnect(dc));
});
