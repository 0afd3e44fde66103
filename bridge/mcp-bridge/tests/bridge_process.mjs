// Runs the built feldmirran-mcp (path in $FELDMIRRAN_MCP) for the node tests.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const BRIDGE = process.env.FELDMIRRAN_MCP;
if (!BRIDGE) throw new Error('set FELDMIRRAN_MCP to the built feldmirran-mcp');

// A short private directory: socket paths must stay under 104 bytes.
export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'fm-mcp-'));
}

// Feeds `input` to a fresh bridge, closes its standard input and collects
// everything it writes until it exits.
export function runBridge({ args = [], env = {}, input = '' } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(BRIDGE, args, { env: { ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (code, signal) =>
      resolve({ code, signal, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') }),
    );
    child.stdin.on('error', () => {});
    child.stdin.end(input);
  });
}

export const lines = (text) => text.split('\n').filter((l) => l !== '');

// A running bridge to which a test writes lines and from which it awaits
// answers one at a time.
export class BridgeSession {
  constructor(socketPath, args = []) {
    this.child = spawn(BRIDGE, ['--socket', socketPath, '--client', 'node-test', ...args], {
      env: {},
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.stderr = '';
    this.pending = '';
    this.queue = [];
    this.waiters = [];
    this.child.stderr.on('data', (d) => (this.stderr += d.toString('utf8')));
    this.child.stdout.on('data', (d) => {
      this.pending += d.toString('utf8');
      let nl;
      while ((nl = this.pending.indexOf('\n')) >= 0) {
        const line = this.pending.slice(0, nl);
        this.pending = this.pending.slice(nl + 1);
        const waiter = this.waiters.shift();
        if (waiter) waiter(line);
        else this.queue.push(line);
      }
    });
    this.exited = new Promise((resolve) => this.child.on('close', (code) => resolve(code)));
  }

  send(message) {
    this.child.stdin.write((typeof message === 'string' ? message : JSON.stringify(message)) + '\n');
  }

  // The next answer line as text.
  nextLine() {
    if (this.queue.length) return Promise.resolve(this.queue.shift());
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  async call(id, params) {
    this.send({ jsonrpc: '2.0', id, method: 'tools/call', params });
    return JSON.parse(await this.nextLine());
  }

  async end() {
    this.child.stdin.end();
    return this.exited;
  }
}
