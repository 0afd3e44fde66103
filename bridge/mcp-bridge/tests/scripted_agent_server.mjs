// A scripted stand-in for the app's agent socket: 4-byte big-endian frames of
// JSON on a Unix socket, answered by a per-test script. Used by the node tests
// (as a module) and by the upstream GoogleTest (as a program:
// `node scripted_agent_server.mjs <socket> <scenario> <log file>`, which
// prints "ready" once listening and appends every request to the log file).
import fs from 'node:fs';
import net from 'node:net';
import { fileURLToPath } from 'node:url';

const MAX_FRAME = 4194304;

export function frame(body) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  const header = Buffer.alloc(4);
  header.writeUInt32BE(bytes.length, 0);
  return Buffer.concat([header, bytes]);
}

// Steps a script may answer with, in order:
//   {json: value}        one frame with JSON.stringify(value) as body
//   {raw: Buffer|string} one frame with these bytes as body
//   {bytes: Buffer}      these bytes as they are (a header alone, say)
//   'close'              end the connection
//   'pause'              stop reading from this connection for good
// Returning nothing (or []) sends no answer.
export const reply = (req, result) => ({ json: { id: req.id, result } });
export const refuse = (req, code, message) => ({ json: { id: req.id, error: { code, message } } });
export const helloOk = (req, protocol = 1) => reply(req, { app_version: '0.1.0', protocol });
// Names the call it answers (tool name and request size), never echoes it
// whole: a 4 MiB request would make a reply over the frame limit.
export const toolOk = (req) => {
  const seen = { id: req.id, size: req.size, tool: req.params?.name ?? null };
  return reply(req, {
    content: [{ type: 'text', text: JSON.stringify(seen) }],
    isError: false,
    structuredContent: seen,
  });
};

export class ScriptedAgentServer {
  // script(request, connection) -> step or steps; connection = {index, calls}.
  constructor(socketPath, script) {
    this.socketPath = socketPath;
    this.script = script;
    this.requests = [];
    this.connections = 0;
    this.finished = 0; // connections this side has ended (FIN sent)
    this.onRequest = null;
    this.sockets = new Set();
    this.server = net.createServer((socket) => this.#accept(socket));
  }

  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.socketPath, () => resolve());
    });
  }

  close() {
    for (const s of this.sockets) s.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  #accept(socket) {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('finish', () => this.finished++);
    socket.on('error', () => {});
    const connection = { index: this.connections++, calls: 0 };
    let pending = Buffer.alloc(0);
    let busy = Promise.resolve();
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 4) {
        const length = pending.readUInt32BE(0);
        if (length > MAX_FRAME) {
          socket.destroy();
          return;
        }
        if (pending.length < 4 + length) break;
        const body = pending.subarray(4, 4 + length).toString('utf8');
        pending = pending.subarray(4 + length);
        let request;
        try {
          request = JSON.parse(body);
        } catch {
          socket.destroy();
          return;
        }
        request.connection = connection.index;
        request.size = length;
        this.requests.push(request);
        if (this.onRequest) this.onRequest(request);
        if (request.method !== 'hello') connection.calls++;
        busy = busy.then(() => this.#answer(socket, request, connection));
      }
    });
  }

  async #answer(socket, request, connection) {
    let steps = await this.script(request, connection);
    if (steps === undefined || steps === null) steps = [];
    if (!Array.isArray(steps)) steps = [steps];
    for (const step of steps) {
      if (socket.destroyed) return;
      if (step === 'close') socket.end();
      else if (step === 'destroy') socket.destroy();
      else if (step === 'pause') socket.pause();
      else if (step.json !== undefined) socket.write(frame(JSON.stringify(step.json)));
      else if (step.raw !== undefined) socket.write(frame(step.raw));
      else if (step.bytes !== undefined) socket.write(step.bytes);
    }
  }
}

// Scenarios of the program form, for tests in other languages.
const scenarios = {
  // hello and every call answered at once
  echo: (req) => (req.method === 'hello' ? helloOk(req) : toolOk(req)),
  // hello answered, calls never
  'silent-call': (req) => (req.method === 'hello' ? helloOk(req) : []),
  // nothing answered
  'silent-hello': () => [],
  // each connection answers its first call, then stops reading
  'stall-after-first-call': (req, conn) => {
    if (req.method === 'hello') return helloOk(req);
    return conn.calls === 1 ? [toolOk(req), 'pause'] : [];
  },
  // each connection stops reading right after its hello
  'stall-after-hello': (req) => (req.method === 'hello' ? [helloOk(req), 'pause'] : []),
};

if (process.argv[1] && fileURLToPath(import.meta.url) === fs.realpathSync(process.argv[1])) {
  const [socketPath, scenario, logFile] = process.argv.slice(2);
  const script = scenarios[scenario];
  if (!script) {
    process.stderr.write(`unknown scenario ${scenario}\n`);
    process.exit(2);
  }
  const server = new ScriptedAgentServer(socketPath, script);
  server.onRequest = (req) =>
    fs.appendFileSync(logFile, JSON.stringify({ connection: req.connection, id: req.id, method: req.method, size: req.size }) + '\n');
  await server.listen();
  process.stdout.write('ready\n');
  process.on('SIGTERM', () => server.close().then(() => process.exit(0)));
}
