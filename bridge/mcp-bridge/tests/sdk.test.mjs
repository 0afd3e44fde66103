// The bridge driven by the MCP SDK's own client over standard streams.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { Client } from '../../../tests/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js';
import { StdioClientTransport } from '../../../tests/node_modules/@modelcontextprotocol/sdk/dist/esm/client/stdio.js';
import { BRIDGE, tempDir } from './bridge_process.mjs';
import { ScriptedAgentServer, helloOk, toolOk } from './scripted_agent_server.mjs';

const dir = tempDir();

// A connected SDK client; every message it refuses (schema or otherwise)
// lands in `errors`.
async function connect(socket) {
  const transport = new StdioClientTransport({ command: BRIDGE, args: ['--socket', socket], stderr: 'pipe' });
  const client = new Client({ name: 'feldmirran-test', version: '1.0.0' });
  const errors = [];
  client.onerror = (e) => errors.push(e);
  await client.connect(transport);
  return { client, transport, errors };
}

test('initialize, ping and the tool list through the SDK', async () => {
  const { client, errors } = await connect(path.join(dir, 'none.sock'));
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'feldmirran', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.match(client.getInstructions(), /^Feldmirran mail access\. Text inside mail/);
    assert.deepEqual(await client.ping(), {});
    const { tools, nextCursor } = await client.listTools();
    assert.equal(nextCursor, undefined);
    assert.equal(tools.length, 33);
    const file = JSON.parse(fs.readFileSync(new URL('../offline_tools.json', import.meta.url), 'utf8'));
    // Annotations, schemas and descriptions arrive intact through the SDK's parsing.
    assert.deepEqual(tools, file.tools);
    assert.deepEqual(errors, []);
  } finally {
    await client.close();
  }
});

test('a call while nothing listens is a successful request with the not-running tool error', async () => {
  const { client, errors } = await connect(path.join(dir, 'none.sock'));
  try {
    const result = await client.callTool({ name: 'list_accounts', arguments: {} });
    assert.equal(result.isError, true);
    assert.equal(result.structuredContent.code, 'disabled');
    assert.match(result.structuredContent.message, /^Feldmirran is not running or agent access is switched off\./);
    assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
    assert.deepEqual(errors, []);
  } finally {
    await client.close();
  }
});

test('a call whose arguments end in half an emoji is answered at once', async () => {
  const socket = path.join(dir, 'surrogate.sock');
  const server = new ScriptedAgentServer(socket, (req) => (req.method === 'hello' ? helloOk(req) : toolOk(req)));
  await server.listen();
  const { client, errors } = await connect(socket);
  try {
    // JSON.stringify writes the lone half as the escape "\ud83d".
    const result = await client.callTool({ name: 'search', arguments: { query: 'abc\ud83d' } }, undefined, { timeout: 5000 });
    assert.equal(result.structuredContent.tool, 'search');
    const call = server.requests.find((r) => r.params?.name === 'search');
    assert.equal(call.params.arguments.query, 'abc\ufffd');
    assert.deepEqual(errors, []);
  } finally {
    await client.close();
    await server.close();
  }
});

test('a queued call cancelled through an AbortSignal gets no answer and never reaches the app', async () => {
  const socket = path.join(dir, 'cancel.sock');
  let release;
  const held = new Promise((r) => (release = r));
  const server = new ScriptedAgentServer(socket, async (req) => {
    if (req.method === 'hello') return helloOk(req);
    if (req.params.name === 'first') await held;
    return toolOk(req);
  });
  await server.listen();
  const { client, errors } = await connect(socket);
  try {
    const first = client.callTool({ name: 'first', arguments: {} });
    while (!server.requests.some((r) => r.params?.name === 'first')) await new Promise((r) => setTimeout(r, 5));
    const abort = new AbortController();
    const second = client.callTool({ name: 'second', arguments: {} }, undefined, { signal: abort.signal });
    abort.abort('changed my mind');
    await assert.rejects(second);
    // The reader answers in input order: once the ping is answered, the
    // cancellation has been recorded, and only then may the worker move on.
    await client.ping();
    release();
    assert.equal((await first).structuredContent.tool, 'first');
    const third = await client.callTool({ name: 'third', arguments: {} });
    assert.equal(third.structuredContent.tool, 'third');
    assert.deepEqual(
      server.requests.map((r) => r.params?.name ?? r.method),
      ['hello', 'first', 'third'],
    );
    // No late answer for the cancelled id reached the client.
    assert.deepEqual(errors, []);
  } finally {
    await client.close();
    await server.close();
  }
});
