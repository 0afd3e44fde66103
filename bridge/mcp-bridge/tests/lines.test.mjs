// Raw bytes on the bridge's standard input, exact answers on its standard
// output, and the command line's exit statuses.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { JSONRPCMessageSchema } from '../../../tests/node_modules/@modelcontextprotocol/sdk/dist/esm/types.js';
import { lines, runBridge, tempDir } from './bridge_process.mjs';

const dir = tempDir();
const socket = path.join(dir, 'none.sock');
const USAGE = 'usage: feldmirran-mcp [--client <name>] [--socket <path>] [--version]\n';

const err = (id, code, message) =>
  `{"error":{"code":${code},"message":${JSON.stringify(message)}},"id":${id},"jsonrpc":"2.0"}`;
const invalid = (id, detail) => err(id, -32600, `Invalid Request: ${detail}`);
const ok = (id, result) => `{"id":${id},"jsonrpc":"2.0","result":${result}}`;
const NOT_RUNNING =
  '{"content":[{"text":"{\\"code\\":\\"disabled\\",\\"message\\":\\"Feldmirran is not running or agent access is switched off. Open Feldmirran and switch on Settings > Agents, then try again.\\"}","type":"text"}],"isError":true,"structuredContent":{"code":"disabled","message":"Feldmirran is not running or agent access is switched off. Open Feldmirran and switch on Settings > Agents, then try again."}}';

// Every answer is a JSON-RPC message the MCP SDK accepts, except two kinds
// the SDK never provokes: the null-id errors JSON-RPC 2.0 prescribes for
// requests we cannot attribute (the SDK's schema knows only an absent id), and
// echoes of integer ids beyond JavaScript's safe integers.
function assertWellFormed(line) {
  const message = JSON.parse(line);
  if (message.id === null || (typeof message.id === 'number' && !Number.isSafeInteger(message.id))) {
    assert.equal(message.jsonrpc, '2.0');
    assert.ok('result' in message || typeof message.error.code === 'number');
    return;
  }
  assert.ok(JSONRPCMessageSchema.safeParse(message).success, line);
}

const rows = [
  ['batch', '[{"jsonrpc":"2.0","id":1,"method":"ping"}]', [invalid('null', 'expected a JSON object')]],
  ['not json', '{"jsonrpc":', [err('null', -32700, 'Parse error')]],
  ['two values', '{} {}', [err('null', -32700, 'Parse error')]],
  ['string value', '"ping"', [invalid('null', 'expected a JSON object')]],
  ['id null', '{"jsonrpc":"2.0","id":null,"method":"ping"}', [invalid('null', 'id must be a string or an integer')]],
  ['id true', '{"jsonrpc":"2.0","id":true,"method":"ping"}', [invalid('null', 'id must be a string or an integer')]],
  ['id 1.5', '{"jsonrpc":"2.0","id":1.5,"method":"ping"}', [invalid('null', 'id must be a string or an integer')]],
  ['id 1e2', '{"jsonrpc":"2.0","id":1e2,"method":"ping"}', [invalid('null', 'id must be a string or an integer')]],
  ['id array', '{"jsonrpc":"2.0","id":[1],"method":"ping"}', [invalid('null', 'id must be a string or an integer')]],
  ['id 2^64', '{"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"}', [invalid('null', 'id must be a string or an integer')]],
  ['id 2^64-1', '{"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"}', [ok('18446744073709551615', '{}')]],
  ['id string', '{"jsonrpc":"2.0","id":"a\\"b","method":"ping"}', [ok('"a\\"b"', '{}')]],
  ['jsonrpc missing', '{"id":1,"method":"ping"}', [invalid('1', 'jsonrpc must be "2.0"')]],
  ['jsonrpc number', '{"jsonrpc":2,"id":1,"method":"ping"}', [invalid('1', 'jsonrpc must be "2.0"')]],
  ['jsonrpc trailing space', '{"jsonrpc":"2.0 ","id":"x","method":"ping"}', [invalid('"x"', 'jsonrpc must be "2.0"')]],
  ['client answer', '{"jsonrpc":"2.0","id":1,"result":{}}', []],
  ['client error answer', '{"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"m"}}', []],
  ['result without id', '{"jsonrpc":"2.0","result":{}}', [invalid('null', 'missing method')]],
  ['missing method', '{"jsonrpc":"2.0","id":3}', [invalid('3', 'missing method')]],
  ['method number', '{"jsonrpc":"2.0","id":3,"method":1}', [invalid('3', 'method must be a string')]],
  ['tools/call notification', '{"jsonrpc":"2.0","method":"tools/call","params":{"name":"archive"}}', []],
  ['ping notification', '{"jsonrpc":"2.0","method":"ping"}', []],
  ['initialized notification', '{"jsonrpc":"2.0","method":"notifications/initialized"}', []],
  ['unknown method', '{"jsonrpc":"2.0","id":4,"method":"resources/list"}', [err('4', -32601, 'Method not found: resources/list')]],
  ['method case', '{"jsonrpc":"2.0","id":4,"method":"Ping"}', [err('4', -32601, 'Method not found: Ping')]],
  ['ping', '{"jsonrpc":"2.0","id":5,"method":"ping","params":{"x":1}}', [ok('5', '{}')]],
  ['call without app', '{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"archive"}}', [ok('6', NOT_RUNNING)]],
  ['invalid utf-8', Buffer.from([0x7b, 0xff, 0x7d]), [err('null', -32700, 'Parse error: invalid UTF-8')]],
  ['invalid utf-8 after the id', Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":"u","method":"ping","params":"'), Buffer.from([0xff]), Buffer.from('"}')]),
    [err('"u"', -32700, 'Parse error: invalid UTF-8')]],
  ['parse error after the id', '{"jsonrpc":"2.0","id":12,"method":"ping",}', [err('12', -32700, 'Parse error')]],
  // What JSON.stringify writes for a string ending in half an emoji.
  ['lone surrogate', JSON.stringify({ jsonrpc: '2.0', id: 13, method: 'ping', params: { q: 'abc\ud83d' } }), [ok('13', '{}')]],
  ['empty and blank lines', '\n   \n\r\n\t', []],
  ['crlf', '{"jsonrpc":"2.0","id":7,"method":"ping"}\r', [ok('7', '{}')]],
  ['unicode white space', '\u00a0\u3000{"jsonrpc":"2.0","id":8,"method":"ping"}\u2028', [ok('8', '{}')]],
];

test('each malformed or minimal line gets exactly its answer', async (t) => {
  for (const [name, line, expected] of rows) {
    await t.test(name, async () => {
      const input = Buffer.isBuffer(line) ? Buffer.concat([line, Buffer.from('\n')]) : line + '\n';
      const r = await runBridge({ args: ['--socket', socket], input });
      assert.equal(r.code, 0);
      assert.deepEqual(lines(r.stdout), expected);
      for (const l of lines(r.stdout)) assertWellFormed(l);
    });
  }
});

test('initialize answers the fixed version and tools/list the whole list, whatever the params', async () => {
  const input = [
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}}',
    '{"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"next"}}',
  ].join('\n');
  const r = await runBridge({ args: ['--socket', socket], input });
  const [init, list] = lines(r.stdout).map((l) => JSON.parse(l));
  assert.equal(init.result.protocolVersion, '2025-06-18');
  assert.deepEqual(init.result.serverInfo, { name: 'feldmirran', version: '0.1.0' });
  const file = JSON.parse(fs.readFileSync(new URL('../offline_tools.json', import.meta.url), 'utf8'));
  assert.deepEqual(list.result, file);
  assert.equal(list.result.tools.length, 33);
  assert.equal(list.result.nextCursor, undefined);
});

test('a last line without line feed is handled at the end of input', async () => {
  const r = await runBridge({ args: ['--socket', socket], input: '{"jsonrpc":"2.0","id":9,"method":"ping"}' });
  assert.deepEqual(lines(r.stdout), [ok('9', '{}')]);
});

test('lines of exactly 8 MiB are read, longer ones answered once and skipped', async () => {
  const head = '{"jsonrpc":"2.0","id":1,"method":"ping","params":"';
  const fill = (size, id) => `{"jsonrpc":"2.0","id":${id},"method":"ping","params":"`.padEnd(size - 2, 'x') + '"}';
  const exact = fill(8388608, 1);
  const over = fill(8388609, 2);
  assert.equal(Buffer.byteLength(exact), 8388608);
  assert.ok(head.length < 100);
  const input = [exact, over, '{"jsonrpc":"2.0","id":3,"method":"ping"}', over].join('\n');
  const r = await runBridge({ args: ['--socket', socket], input });
  assert.deepEqual(lines(r.stdout), [
    ok('1', '{}'),
    invalid('null', 'line longer than 8 MiB'),
    ok('3', '{}'),
    invalid('null', 'line longer than 8 MiB'),
  ]);
});

test('with the worker held and 64 calls waiting, the next call is refused at once', async () => {
  // A listener that never accepts keeps the first call in connect; a Unix
  // socket backlog makes connect wait only once it is full, so use the
  // scripted server that never answers hello instead.
  const { ScriptedAgentServer } = await import('./scripted_agent_server.mjs');
  const sock = path.join(dir, 'hold.sock');
  const server = new ScriptedAgentServer(sock, () => []);
  await server.listen();
  try {
    const { BridgeSession } = await import('./bridge_process.mjs');
    const s = new BridgeSession(sock);
    s.send({ jsonrpc: '2.0', id: 0, method: 'tools/call', params: { name: 'held' } });
    while (server.requests.length === 0) await new Promise((r) => setTimeout(r, 5));
    for (let i = 1; i <= 64; i++) s.send({ jsonrpc: '2.0', id: i, method: 'tools/call', params: {} });
    s.send({ jsonrpc: '2.0', id: 'late', method: 'tools/call', params: {} });
    assert.equal(await s.nextLine(), err('"late"', -32000, 'Too many pending requests'));
    s.child.kill('SIGKILL');
    await s.exited;
  } finally {
    await server.close();
  }
});

const cli = [
  ['version', ['--version', 'junk'], {}, 0, 'feldmirran-mcp 0.1.0\n', ''],
  ['-V', ['-V'], {}, 0, 'feldmirran-mcp 0.1.0\n', ''],
  ['help', ['-h'], {}, 0, USAGE, ''],
  ['unknown then version', ['junk', '--version'], {}, 2, '', 'feldmirran-mcp: unknown argument: junk\n' + USAGE],
  ['version with value', ['--version=2'], {}, 2, '', 'feldmirran-mcp: unknown argument: --version=2\n' + USAGE],
  ['client last', ['--client'], { HOME: '/h' }, 2, '', 'feldmirran-mcp: --client needs a value\n' + USAGE],
  ['socket last', ['--socket'], {}, 2, '', 'feldmirran-mcp: --socket needs a value\n' + USAGE],
  ['no HOME', [], {}, 2, '', 'feldmirran-mcp: HOME is not set; pass --socket <path>\n' + USAGE],
  ['empty HOME', ['--client='], { HOME: '' }, 2, '', 'feldmirran-mcp: HOME is not set; pass --socket <path>\n' + USAGE],
  ['relative XDG_DATA_HOME only', [], { XDG_DATA_HOME: 'rel' }, 2, '', 'feldmirran-mcp: HOME is not set; pass --socket <path>\n' + USAGE],
  ['socket without HOME', ['--socket', socket], {}, 0, '', ''],
  ['empty client', ['--client=', '--socket', socket], {}, 0, '', ''],
  ['invalid UTF-8 argument', ['--client', Buffer.from([0xff]).toString('latin1')], {}, 2, '', null],
];

test('command line', async (t) => {
  for (const [name, args, env, code, stdout, stderr] of cli) {
    await t.test(name, async () => {
      const r = await runBridge({ args, env });
      assert.equal(r.code, code);
      assert.equal(r.stdout, stdout);
      if (stderr !== null) assert.equal(r.stderr, stderr);
    });
  }
});

test('the default socket follows XDG_DATA_HOME, else HOME', async (t) => {
  const call = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}}\n';
  const cases = [
    [{ HOME: dir }, `${dir}/.local/share/feldmirran/agent.sock`],
    [{ HOME: dir + '/', XDG_DATA_HOME: 'relative' }, `${dir}/.local/share/feldmirran/agent.sock`],
    [{ XDG_DATA_HOME: dir + '/' }, `${dir}/feldmirran/agent.sock`],
  ];
  for (const [env, expected] of cases) {
    await t.test(JSON.stringify(env), async () => {
      fs.mkdirSync(path.dirname(expected), { recursive: true });
      const { ScriptedAgentServer, helloOk, toolOk } = await import('./scripted_agent_server.mjs');
      const server = new ScriptedAgentServer(expected, (req) => (req.method === 'hello' ? helloOk(req) : toolOk(req)));
      await server.listen();
      try {
        const r = await runBridge({ env, input: call });
        assert.equal(JSON.parse(lines(r.stdout)[0]).result.isError, false);
      } finally {
        await server.close();
      }
    });
  }
});

test('a failing read of standard input ends the bridge with status 1', async () => {
  const { spawn } = await import('node:child_process');
  const { BRIDGE } = await import('./bridge_process.mjs');
  // read(2) on a directory fails with EISDIR.
  const fd = fs.openSync(dir, 'r');
  const child = spawn(BRIDGE, ['--socket', socket], { env: {}, stdio: [fd, 'pipe', 'pipe'] });
  fs.closeSync(fd);
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const code = await new Promise((resolve) => child.on('close', resolve));
  assert.equal(code, 1);
  assert.match(stderr, /^feldmirran-mcp: .+\n$/);
});
