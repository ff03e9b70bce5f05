// Validates Kubernetes manifests against the API's schemas, as the API
// server would, and more strictly: a field the schema does not know (a
// misspelt name) is an error here, where the API server would drop it
// with a warning at most.
//
//   node check_manifests.mjs FILE.yaml...
//
// Each YAML document is validated by the kubernetes-models class of its
// apiVersion and kind. The schemas are compiled validators that read each
// field they know; every object is wrapped so that the fields they never
// read are the unknown ones.
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";

// Runs the model's validator over a tracking copy of `value`; returns the
// validator's message, or the paths of the fields it never looked at.
function validate(ModelClass, value) {
  const seen = new Map(); // object -> names read
  const wrap = (node, path) => {
    if (node === null || typeof node !== "object") return node;
    const names = new Set();
    const target = Array.isArray(node) ? [] : {};
    for (const [key, child] of Object.entries(node)) {
      target[key] = wrap(child, `${path}/${key}`);
    }
    seen.set(target, { names, path, node });
    return new Proxy(target, {
      get(object, name, receiver) {
        names.add(name);
        return Reflect.get(object, name, receiver);
      },
      has(object, name) {
        names.add(name);
        return Reflect.has(object, name);
      },
      getOwnPropertyDescriptor(object, name) {
        names.add(name);
        return Reflect.getOwnPropertyDescriptor(object, name);
      },
    });
  };
  const tracked = wrap(value, "");
  try {
    ModelClass.prototype.validate.call(tracked);
  } catch (error) {
    return [error.message];
  }
  const unknown = [];
  for (const { names, path, node } of seen.values()) {
    // An object whose schema is free-form is never looked into.
    if (Array.isArray(node) || names.size === 0) continue;
    for (const key of Object.keys(node)) {
      if (!names.has(key)) unknown.push(`data${path}/${key}: no such field`);
    }
  }
  return unknown;
}

async function modelClass(apiVersion, kind) {
  if (typeof apiVersion !== "string" || typeof kind !== "string") return undefined;
  try {
    const group = await import(`kubernetes-models/${apiVersion}`);
    return group[kind];
  } catch {
    return undefined;
  }
}

let failures = 0;
const files = process.argv.slice(2);
if (files.length === 0) {
  console.error("usage: node check_manifests.mjs FILE.yaml...");
  process.exit(2);
}
for (const file of files) {
  // YAML 1.1 as the API server reads it: "yes" and "on" are booleans there.
  const documents = parseAllDocuments(readFileSync(file, "utf8"), { version: "1.1", uniqueKeys: true });
  for (const [index, document] of documents.entries()) {
    const where = documents.length > 1 ? `${file} (document ${index + 1})` : file;
    const problems = document.errors.map((error) => error.message);
    const value = problems.length === 0 ? document.toJS() : null;
    if (value === null && problems.length === 0) continue; // an empty document
    if (problems.length === 0) {
      const ModelClass = await modelClass(value.apiVersion, value.kind);
      if (ModelClass === undefined) {
        problems.push(`no schema for apiVersion ${value.apiVersion} kind ${value.kind}`);
      } else {
        problems.push(...validate(ModelClass, value));
      }
    }
    if (problems.length === 0) {
      console.log(`${where}: ${value.kind} ${value.metadata?.name ?? ""} valid`);
    } else {
      failures += 1;
      for (const problem of problems) console.error(`${where}: ${problem}`);
    }
  }
}
process.exit(failures === 0 ? 0 : 1);
