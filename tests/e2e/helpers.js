// Shared setup of the end-to-end tests: the program under test, fixture data
// directories in temporary folders, an SDK client connected over stdio, and a raw
// line-level session for what the SDK never sends.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = path.dirname(fileURLToPath(import.meta.url));

export const binary = process.env.OSTREL_BINARY;
if (!binary) throw new Error('OSTREL_BINARY must name the built ostrel-local-mcp');

export const fixturesDir =
  process.env.OSTREL_FIXTURES_DIR ?? path.resolve(here, '..', 'fixtures');

// The program refuses every write while a process named like the desktop application
// runs: its short name, ASCII letters compared without case, is "ostrel" or
// "ostrel.exe" or begins "ostrel helper". Tests that write skip with this reason then,
// since such a process says nothing about the program. The list is read once.
const writesBlocked = (() => {
  let pids;
  try {
    pids = readdirSync('/proc').filter((entry) => /^[0-9]+$/.test(entry));
  } catch {
    return undefined; // no list to read: the program's own refusal then says why
  }
  const isApp = (pid) => {
    let name;
    try {
      name = readFileSync(`/proc/${pid}/comm`, 'utf8').replace(/\n$/, '');
    } catch {
      return false; // the process has ended
    }
    name = name.replace(/[A-Z]/g, (c) => c.toLowerCase());
    return name === 'ostrel' || name === 'ostrel.exe' || name.startsWith('ostrel helper');
  };
  return pids.some(isApp) ? 'Ostrel is running on this machine; the write tests need it closed' : undefined;
})();

// A test that writes through the program: skipped with the reason above when the
// program would refuse every write on this machine.
export function writeTest(name, fn) {
  return test(name, { skip: writesBlocked }, fn);
}

// A fresh temporary folder, removed when the test ends.
export function tempDir(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'ostrel-e2e-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A copy of the named fixture data directory in a temporary folder.
export function fixtureDataDir(t, name) {
  const dir = tempDir(t);
  cpSync(path.join(fixturesDir, name), dir, { recursive: true });
  return dir;
}

// The database of the fixture workspace "basic" inside a copied data directory.
export function basicDatabase(dataDir) {
  return path.join(dataDir, 'workspaces', 'local', 'basic', 'storage.db');
}

// One query against the "basic" workspace with the sqlite3 command-line tool, its output trimmed.
export function sql(dataDir, query) {
  return execFileSync('sqlite3', [basicDatabase(dataDir), query], { encoding: 'utf8' }).trim();
}

// The text item must hold exactly the structured content, as compact JSON.
export function assertSameJson(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
}

// A tool call whose text item and structured content agree.
export async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assertSameJson(result);
  return result;
}

// A tool call that must succeed; gives its structured content.
export async function succeed(client, name, args) {
  const result = await call(client, name, args);
  assert.equal(result.isError, false, JSON.stringify(result.structuredContent));
  return result.structuredContent;
}

// An SDK client connected to the program serving `dataDir`; its standard error is
// collected so that tests can check it stays empty. `askVersion` replaces the
// version the client asks for in initialize, as a client of a newer SDK would ask.
export async function connect(t, dataDir, { enableWrites = false, workspaceIds, askVersion } = {}) {
  const env = { OSTREL_DATA_DIR: dataDir, OSTREL_ENABLE_WRITES: enableWrites ? '1' : '0' };
  if (workspaceIds !== undefined) env.OSTREL_WORKSPACE_IDS = workspaceIds;
  const transport = new StdioClientTransport({ command: binary, args: [], env, stderr: 'pipe' });
  if (askVersion !== undefined) {
    const send = transport.send.bind(transport);
    transport.send = (message, options) =>
      send(
        message.method === 'initialize'
          ? { ...message, params: { ...message.params, protocolVersion: askVersion } }
          : message,
        options,
      );
  }
  const stderr = [];
  transport.stderr.on('data', (chunk) => stderr.push(chunk));
  const client = new Client({ name: 'ostrel-e2e', version: '1.0.0' });
  const errors = [];
  client.onerror = (error) => errors.push(error);
  await client.connect(transport);
  t.after(() => client.close());
  return { client, transport, stderr: () => Buffer.concat(stderr).toString('utf8'), errors };
}

// The program with raw pipes: send lines, read the answer lines, close the input and
// wait for the exit status. Output comes in pieces that may end inside a line or
// inside a character: text is decoded across pieces, and only lines whose line break
// has arrived count as answers.
export function rawSession(t, args = [], env = {}) {
  const child = spawn(binary, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  t.after(() => child.kill('SIGKILL'));
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  let out = '';
  let err = '';
  let unfinished = ''; // the text after the last line break
  const complete = []; // whole non-empty lines, unparsed
  let ended = false;
  const waiters = new Set();
  const wake = () => {
    for (const w of [...waiters]) w();
  };
  child.stdout.on('data', (text) => {
    out += text;
    const pieces = (unfinished + text).split('\n');
    unfinished = pieces.pop();
    for (const line of pieces) if (line.length > 0) complete.push(line);
    wake();
  });
  child.stdout.on('close', () => {
    ended = true;
    wake();
  });
  child.stderr.on('data', (text) => {
    err += text;
  });
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  const lines = () => complete.map((l) => JSON.parse(l));
  return {
    send(message) {
      child.stdin.write((typeof message === 'string' ? message : JSON.stringify(message)) + '\n');
    },
    // Resolves with every answer line once there are at least `count`; rejects when
    // the output ends before.
    async answers(count) {
      while (complete.length < count) {
        if (ended) {
          throw new Error(
            `output ended after ${complete.length} of ${count} lines` +
              (unfinished ? `, then ${unfinished.length} characters without a line break` : '') +
              (err ? `; stderr: ${err}` : ''),
          );
        }
        await new Promise((resolve) => {
          const w = () => {
            waiters.delete(w);
            resolve();
          };
          waiters.add(w);
        });
      }
      return lines();
    },
    // Everything the program wrote, an unfinished last line included.
    async close() {
      child.stdin.end();
      const status = await exited;
      return { status, out, err };
    },
  };
}

export const initializeRequest = (version = '2025-11-25') => ({
  jsonrpc: '2.0',
  id: 0,
  method: 'initialize',
  params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});
