// Line-level sessions for what the official client never sends: bad lines, unknown
// methods, protocol metadata, and the end of input at each phase.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { initializeRequest, rawSession, tempDir } from './helpers.js';

const newerMeta = {
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientCapabilities': {},
};

test('input closed before initialize fails the handshake with status 1', async (t) => {
  const session = rawSession(t, [], { OSTREL_DATA_DIR: tempDir(t) });
  const { status, out, err } = await session.close();
  assert.equal(status, 1);
  assert.equal(out, '');
  assert.equal(err, 'Error: connection closed: initialize request\n');
});

test('input closed after the handshake ends the program with status 0 and nothing on stderr', async (t) => {
  const session = rawSession(t, [], { OSTREL_DATA_DIR: tempDir(t) });
  session.send(initializeRequest('2025-06-18'));
  session.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  const [answer] = await session.answers(1);
  assert.equal(answer.result.protocolVersion, '2025-06-18');
  const { status, err } = await session.close();
  assert.equal(status, 0);
  assert.equal(err, '');
});

test('bad lines, unknown methods and metadata get their answers and the server goes on', async (t) => {
  const session = rawSession(t, [], { OSTREL_DATA_DIR: tempDir(t) });
  session.send(initializeRequest('2026-07-28'));
  session.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  session.send('{"jsonrpc":"2.0","id":');
  session.send('['.repeat(100000));
  session.send({ jsonrpc: '2.0', id: 1, method: 'no/such/method' });
  session.send({ jsonrpc: '2.0', id: 2, method: 'resources/read', params: { uri: 'x' } });
  session.send({ jsonrpc: '2.0', id: 3, method: 'ping', params: { _meta: newerMeta } });
  session.send({
    jsonrpc: '2.0',
    id: 4,
    method: 'ping',
    params: { _meta: { 'io.modelcontextprotocol/protocolVersion': '2023-01-01' } },
  });
  session.send({ jsonrpc: '2.0', id: 5, method: 'server/discover', params: {} });
  session.send({ jsonrpc: '2.0', id: 6, method: 'tools/list', params: { _meta: newerMeta } });
  session.send({ jsonrpc: '2.0', id: 7, method: 'prompts/list', params: { _meta: newerMeta } });
  session.send({ jsonrpc: '2.0', id: 8, method: 'ping' });
  const answers = await session.answers(11);
  const { status, err } = await session.close();
  assert.equal(status, 0);
  assert.equal(err, '');

  assert.equal(answers[0].result.protocolVersion, '2025-11-25');
  assert.deepEqual(answers[1], { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } });
  assert.deepEqual(answers[2], answers[1]);
  const byId = Object.fromEntries(answers.slice(3).map((a) => [a.id, a]));
  assert.deepEqual(byId[1].error, { code: -32601, message: 'no/such/method' });
  assert.deepEqual(byId[2].error, { code: -32601, message: 'resources/read' });
  assert.deepEqual(byId[3].error, { code: -32601, message: 'ping' });
  assert.deepEqual(byId[4].error, {
    code: -32022,
    message: 'Unsupported protocol version',
    data: {
      requested: '2023-01-01',
      supported: ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25', '2026-07-28'],
    },
  });
  assert.deepEqual(byId[5].error, {
    code: -32602,
    message:
      'request _meta is missing or has malformed required fields: ' +
      'io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities',
  });
  assert.equal(byId[6].result.tools.length, 11);
  assert.equal(byId[6].result.resultType, 'complete');
  assert.equal(byId[6].result.ttlMs, 0);
  assert.equal(byId[6].result.cacheScope, 'public');
  assert.deepEqual(byId[7].result, { prompts: [], resultType: 'complete', ttlMs: 0, cacheScope: 'private' });
  // Asked for the newer version in initialize but was given 2025-11-25, so a ping
  // without metadata is of that earlier protocol.
  assert.deepEqual(byId[8].result, {});
});
