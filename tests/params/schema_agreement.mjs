// Compiles each published input schema with a draft 2020-12 validator and checks that
// it accepts and refuses the sample arguments exactly as the server's decoder did.
// Usage: node schema_agreement.mjs <cases.json> <node_modules dir holding ajv>
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [casesPath, modulesDir] = process.argv.slice(2);
const require = createRequire(path.join(modulesDir, "noop.js"));
const Ajv2020 = require("ajv/dist/2020").default;

// Formats such as "uint" and "double" are annotations for clients, not checks.
const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, validateFormats: false });
const tools = JSON.parse(readFileSync(casesPath, "utf8"));
let checked = 0;
let disagreements = 0;
for (const tool of tools) {
  const validate = ajv.compile(tool.schema);
  for (const sample of tool.samples) {
    const accepted = validate(sample.arguments);
    checked += 1;
    if (accepted !== sample.accepted) {
      disagreements += 1;
      console.log(`${tool.name}: validator ${accepted ? "accepts" : "refuses"} ${JSON.stringify(sample.arguments)}` +
                  ` but the decoder ${sample.accepted ? "accepts" : "refuses"} it`);
    }
  }
}
console.log(`${checked} samples checked, ${disagreements} disagreements`);
process.exit(disagreements === 0 ? 0 : 1);
