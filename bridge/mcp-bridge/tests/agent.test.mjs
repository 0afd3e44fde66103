// The bridge against the scripted agent server: handshake refusals, broken
// replies, lost and idle connections, ids across reconnections.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { BridgeSession, tempDir } from './bridge_process.mjs';
import { ScriptedAgentServer, helloOk, refuse, reply, toolOk } from './scripted_agent_server.mjs';

const dir = tempDir();
let serial = 0;

// A server with `script` and a bridge connected to it; both closed after `body`.
async function withBridge(script, body) {
  const socket = path.join(dir, `s${serial++}.sock`);
  const server = new ScriptedAgentServer(socket, script);
  await server.listen();
  const bridge = new BridgeSession(socket);
  try {
    await body(bridge, server);
  } finally {
    bridge.child.kill('SIGKILL');
    await bridge.exited;
    await server.close();
  }
}

const callsOnly = (server) => server.requests.map((r) => `${r.connection}:${r.method}:${r.id}`);
const toolError = (code, message) => ({
  content: [{ type: 'text', text: JSON.stringify({ code, message }) }],
  isError: true,
  structuredContent: { code, message },
});

test('hello refusals name what the user must do and carry the code', async (t) => {
  const rows = [
    ['locked', 'the app is locked', 'Feldmirran is locked. Unlock the app, then try again.'],
    ['disabled', 'agent access is switched off', 'Agent access is switched off in Feldmirran. Switch it on under Settings > Agents.'],
    ['denied', 'the client was revoked', 'Feldmirran access was denied for this client. Allow it in Feldmirran under Settings > Agents.'],
    ['rate_limited', 'slow down', 'Feldmirran refused the connection (rate_limited): slow down'],
  ];
  for (const [code, message, expected] of rows) {
    await t.test(code, () =>
      withBridge(
        (req) => (req.method === 'hello' ? refuse(req, code, message) : toolOk(req)),
        async (bridge, server) => {
          const answer = await bridge.call(1, { name: 'list_accounts' });
          assert.deepEqual(answer, { error: { code: -32000, data: { code }, message: expected }, id: 1, jsonrpc: '2.0' });
          await bridge.call(2, { name: 'list_accounts' });
          // The refused socket was closed: the next call says hello again.
          assert.deepEqual(callsOnly(server), ['0:hello:1', '1:hello:2']);
          assert.equal(bridge.stderr, '');
        },
      ),
    );
  }
});

test('an app of another protocol version is named on stderr and refused', () =>
  withBridge(
    (req) => helloOk(req, 2),
    async (bridge) => {
      const answer = await bridge.call('p', { name: 'x' });
      assert.deepEqual(answer.error, {
        code: -32000,
        data: { code: 'protocol' },
        message:
          'The Feldmirran app and feldmirran-mcp are different versions and cannot talk to each other. Update Feldmirran or the bridge so both match.',
      });
      assert.equal(bridge.stderr, 'feldmirran-mcp: protocol mismatch (bridge 1, app 2)\n');
    },
  ));

test('broken handshake and call replies', async (t) => {
  const rows = [
    ['hello with another id', (req) => (req.method === 'hello' ? { json: { id: 99, result: { app_version: 'x', protocol: 1 } } } : toolOk(req)), 'Feldmirran sent an invalid handshake reply'],
    ['hello result unreadable', (req) => (req.method === 'hello' ? reply(req, { protocol: 1 }) : toolOk(req)), 'Feldmirran sent an invalid handshake reply'],
    ['reply with another id', (req) => (req.method === 'hello' ? helloOk(req) : { json: { id: req.id + 1, result: {} } }), 'Feldmirran sent a reply for a different request'],
    ['reply announcing 4194305 bytes', (req) => (req.method === 'hello' ? helloOk(req) : { bytes: Buffer.from([0, 0x40, 0, 1]) }), 'Feldmirran sent an invalid reply (frame too large)'],
    ['reply not JSON', (req) => (req.method === 'hello' ? helloOk(req) : { raw: 'not json' }), 'Feldmirran sent an invalid reply (invalid frame)'],
    ['reply with result and error', (req) => (req.method === 'hello' ? helloOk(req) : { json: { id: req.id, result: {}, error: { code: 'a', message: 'b' } } }), 'Feldmirran sent an invalid reply (invalid frame)'],
    ['reply with a key twice', (req) => (req.method === 'hello' ? helloOk(req) : { raw: `{"id":${req.id},"id":${req.id},"result":{}}` }), 'Feldmirran sent an invalid reply (invalid frame)'],
  ];
  for (const [name, script, message] of rows) {
    await t.test(name, () =>
      withBridge(script, async (bridge, server) => {
        const answer = await bridge.call(1, { name: 'x' });
        assert.deepEqual(answer, { error: { code: -32000, message }, id: 1, jsonrpc: '2.0' });
        assert.equal(bridge.stderr, '');
        if (!name.startsWith('hello')) {
          // The connection is dropped: the next call starts with a new hello.
          await bridge.call(2, { name: 'x' });
          assert.equal(server.requests.at(-2).method, 'hello');
          assert.equal(server.requests.at(-2).connection, 1);
        }
      }),
    );
  }
});

test('app answers are passed on: results unchanged, errors as tool errors, connection kept', () =>
  withBridge(
    (req) => {
      if (req.method === 'hello') return helloOk(req);
      if (req.params.name === 'fail') return refuse(req, 'not_found', 'tool fail not found');
      if (req.params.name === 'null') return { raw: `{"id":${req.id},"result":null}` };
      return reply(req, { content: [], isError: false, structuredContent: { b: '\u0001', a: [1.5, 'é'] } });
    },
    async (bridge, server) => {
      bridge.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'ok' } });
      assert.equal(
        await bridge.nextLine(),
        '{"id":1,"jsonrpc":"2.0","result":{"content":[],"isError":false,"structuredContent":{"a":[1.5,"é"],"b":"\\u0001"}}}',
      );
      assert.deepEqual((await bridge.call(2, { name: 'fail' })).result, toolError('not_found', 'tool fail not found'));
      assert.equal((await bridge.call(3, { name: 'null' })).result, null);
      assert.deepEqual(callsOnly(server), ['0:hello:1', '0:tools/call:2', '0:tools/call:3', '0:tools/call:4']);
    },
  ));

test('hello names the requested tool only when params has a string name, and params pass unchanged', () =>
  withBridge(
    (req) => (req.method === 'hello' ? [helloOk(req), 'close'] : []),
    async (bridge, server) => {
      const params = [{ name: '' }, { name: 7 }, ['x'], undefined, { name: 'archive', arguments: { ids: [1] }, _meta: { k: 1 } }];
      for (const [i, p] of params.entries()) {
        const message = { jsonrpc: '2.0', id: i, method: 'tools/call' };
        if (p !== undefined) message.params = p;
        bridge.send(message);
        await bridge.nextLine();
      }
      const hellos = server.requests.filter((r) => r.method === 'hello').map((r) => r.params);
      assert.deepEqual(hellos.map((h) => h.requested_tool), ['', undefined, undefined, undefined, 'archive']);
      assert.deepEqual(Object.keys(hellos[0]), ['bridge_version', 'client', 'protocol', 'requested_tool']);
      assert.deepEqual(hellos[1], { bridge_version: '0.1.0', client: 'node-test', protocol: 1 });
    },
  ));

test('a connection closed before the reply gives the unknown-outcome tool error, never a retry', () =>
  withBridge(
    (req) => (req.method === 'hello' ? helloOk(req) : 'destroy'),
    async (bridge, server) => {
      const answer = await bridge.call(1, { name: 'archive' });
      assert.equal(answer.result.isError, true);
      assert.equal(answer.result.structuredContent.code, 'internal');
      assert.match(answer.result.structuredContent.message, /^The connection to Feldmirran was lost while this call ran/);
      assert.equal(bridge.stderr, 'feldmirran-mcp: reply from the app lost (closed)\n');
      assert.deepEqual(callsOnly(server), ['0:hello:1', '0:tools/call:2']);
    },
  ));

test('an idle connection the app closed is replaced silently; ids keep rising', () =>
  withBridge(
    (req) => (req.method === 'hello' ? helloOk(req) : [toolOk(req), 'close']),
    async (bridge, server) => {
      await bridge.call(1, { name: 'a' });
      // Let the app's close reach the bridge before the next call's probe.
      while (server.finished === 0) await new Promise((r) => setTimeout(r, 5));
      const second = await bridge.call(2, { name: 'b' });
      assert.equal(second.result.isError, false);
      assert.deepEqual(callsOnly(server), ['0:hello:1', '0:tools/call:2', '1:hello:3', '1:tools/call:4']);
      assert.equal(bridge.stderr, '');
    },
  ));

test('at the end of input every queued call is answered before exit 0', () =>
  withBridge(
    async (req) => {
      if (req.method === 'hello') return helloOk(req);
      await new Promise((r) => setTimeout(r, 20));
      return toolOk(req);
    },
    async (bridge) => {
      for (let i = 1; i <= 5; i++) bridge.send({ jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: `t${i}` } });
      bridge.child.stdin.end();
      const ids = [];
      for (let i = 1; i <= 5; i++) ids.push(JSON.parse(await bridge.nextLine()).id);
      assert.deepEqual(ids, [1, 2, 3, 4, 5]);
      assert.equal(await bridge.exited, 0);
    },
  ));
