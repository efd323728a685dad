// Reads a JSON array of URL texts from the file named by the first argument and prints, as
// one JSON array, how Node's built-in WHATWG URL parser reads each: whether it parses and,
// when it does, its scheme, host name, port, user name and password.
'use strict';
const fs = require('node:fs');

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = inputs.map((text) => {
  let url;
  try {
    url = new URL(text);
  } catch {
    return { ok: false };
  }
  return {
    ok: true,
    scheme: url.protocol.slice(0, -1),
    host: url.hostname,
    port: url.port,
    username: url.username,
    password: url.password,
  };
});
process.stdout.write(JSON.stringify(results));
