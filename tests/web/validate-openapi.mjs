// Checks the API's OpenAPI document: valid OpenAPI 3.1 by the published JSON
// schema, and describing every operation the web server answers.
//   node validate-openapi.mjs [FILE]   (default: resources/web/openapi.json)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Validator } from '@seriousme/openapi-schema-validator';

const here = path.dirname(fileURLToPath(import.meta.url));
const file = process.argv[2] || path.join(here, '..', '..', 'resources', 'web', 'openapi.json');

// Every operation of the API, as "METHOD path".
const operations = [
  'GET /api/v1/session',
  'POST /api/v1/setup',
  'POST /api/v1/login',
  'POST /api/v1/logout',
  'PUT /api/v1/password',
  'GET /api/v1/tokens',
  'POST /api/v1/tokens',
  'DELETE /api/v1/tokens/{name}',
  'GET /api/v1/state',
  'PUT /api/v1/outputs',
  'POST /api/v1/outputs/{}/pulse',
  'POST /api/v1/outputs/{}/toggle',
  'POST /api/v1/cycle',
  'DELETE /api/v1/cycle',
  'GET /api/v1/schedule',
  'POST /api/v1/schedule',
  'DELETE /api/v1/schedule/{id}',
  'GET /api/v1/preview',
  'GET /api/v1/rules',
  'POST /api/v1/rules',
  'DELETE /api/v1/rules/{id}',
  'PATCH /api/v1/rules/{id}',
  'GET /api/v1/events',
  'GET /api/v1/openapi.json',
];

const problems = [];
let document;
try {
  document = JSON.parse(fs.readFileSync(file, 'utf8'));
} catch (e) {
  console.error(`FAIL: ${file}: ${e.message}`);
  process.exit(1);
}

if (typeof document.openapi !== 'string' || !document.openapi.startsWith('3.1.')) {
  problems.push(`"openapi" is ${JSON.stringify(document.openapi)}, not 3.1.x`);
}

const validator = new Validator();
const result = await validator.validate(document);
if (!result.valid) {
  problems.push(`not valid OpenAPI ${validator.version ?? ''}:\n${JSON.stringify(result.errors, null, 2)}`);
}

// A path template names its parameter in braces; the name itself may differ.
const shape = (p) => p.replace(/\{[^}]*\}/g, '{}');
const described = new Set();
for (const [p, item] of Object.entries(document.paths || {})) {
  for (const method of ['get', 'put', 'post', 'delete', 'patch']) {
    if (item && item[method]) described.add(`${method.toUpperCase()} ${shape(p)}`);
  }
}
for (const operation of operations) {
  const [method, p] = operation.split(' ');
  if (!described.has(`${method} ${shape(p)}`)) problems.push(`${operation} is not described`);
}

if (problems.length) {
  console.error(`FAIL: ${file}\n${problems.join('\n')}`);
  process.exit(1);
}
console.log(`PASS: ${file} is valid OpenAPI ${document.openapi} and describes all ${operations.length} operations`);
