// What the shipped manifests promise beyond their schemas: Pod Security
// "restricted", a pinned image, probes that ride out a slow answer, a
// grace period longer than the drain, spreading, and a disruption budget
// that takes one replica at a time.
//
//   node policy.mjs VERSION FILE.yaml...
//
// VERSION is the release the image tag must name.
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";

const [version, ...files] = process.argv.slice(2);
const objects = files.flatMap((file) =>
  parseAllDocuments(readFileSync(file, "utf8"), { version: "1.1" })
    .map((document) => document.toJS())
    .filter((value) => value !== null),
);
const problems = [];
const expect = (holds, message) => holds || problems.push(message);

// "1m15s", "500ms", "10s" in seconds.
function seconds(text) {
  const units = { h: 3600, m: 60, s: 1, ms: 0.001 };
  let total = 0;
  const rest = String(text).replace(/(\d+(?:\.\d+)?)(h|ms|m|s)/g, (_, number, unit) => {
    total += Number(number) * units[unit];
    return "";
  });
  return rest === "" ? total : NaN;
}

const deployments = objects.filter((o) => o.kind === "Deployment");
expect(deployments.length > 0, "no Deployment");
for (const deployment of deployments) {
  const name = `Deployment ${deployment.metadata.name}`;
  const pod = deployment.spec.template.spec;
  const podSecurity = pod.securityContext ?? {};
  for (const field of ["hostNetwork", "hostPID", "hostIPC"]) expect(!pod[field], `${name}: ${field}`);
  expect(!(pod.volumes ?? []).some((v) => v.hostPath), `${name}: a hostPath volume`);
  expect(
    (pod.topologySpreadConstraints ?? []).some((c) => c.topologyKey === "kubernetes.io/hostname"),
    `${name}: replicas are not spread across nodes`,
  );
  const strategy = deployment.spec.strategy?.rollingUpdate;
  expect(strategy?.maxUnavailable === 0, `${name}: a rolling update may lower the capacity (maxUnavailable)`);
  for (const container of pod.containers) {
    const where = `${name}, container ${container.name}`;
    const security = container.securityContext ?? {};
    const env = Object.fromEntries((container.env ?? []).map((e) => [e.name, e.value]));
    const tag = /^[^@]*:([^/@:]+)(@sha256:[0-9a-f]{64})?$/.exec(container.image)?.[1];
    expect(tag === version, `${where}: image ${container.image} is not pinned to release ${version}`);
    expect(container.imagePullPolicy !== undefined, `${where}: no imagePullPolicy`);
    // Pod Security "restricted".
    expect((security.runAsNonRoot ?? podSecurity.runAsNonRoot) === true, `${where}: runAsNonRoot is not true`);
    expect((security.runAsUser ?? podSecurity.runAsUser) !== 0, `${where}: runs as user 0`);
    expect(security.allowPrivilegeEscalation === false, `${where}: allowPrivilegeEscalation is not false`);
    expect(!security.privileged, `${where}: privileged`);
    expect((security.capabilities?.drop ?? []).includes("ALL"), `${where}: capabilities are not all dropped`);
    expect(
      (security.capabilities?.add ?? []).every((c) => c === "NET_BIND_SERVICE"),
      `${where}: capabilities added beyond NET_BIND_SERVICE`,
    );
    const seccomp = (security.seccompProfile ?? podSecurity.seccompProfile)?.type;
    expect(seccomp === "RuntimeDefault" || seccomp === "Localhost", `${where}: no seccomp profile`);
    expect(security.readOnlyRootFilesystem === true, `${where}: the root file system is writable`);
    // Resources: a memory limit, and a request the scheduler can count on.
    expect(container.resources?.limits?.memory !== undefined, `${where}: no memory limit`);
    expect(container.resources?.requests?.memory !== undefined, `${where}: no memory request`);
    // Probes: one slow answer under load is not a failure.
    const ready = container.readinessProbe;
    const live = container.livenessProbe;
    expect(ready?.httpGet?.path === "/readyz", `${where}: readiness is not /readyz`);
    expect(live?.httpGet?.path === "/healthz", `${where}: liveness is not /healthz`);
    for (const [label, probe] of [["readiness", ready], ["liveness", live]]) {
      expect((probe?.timeoutSeconds ?? 1) >= 2, `${where}: the ${label} probe times out in under 2 s`);
      expect((probe?.failureThreshold ?? 3) >= 2, `${where}: one failed ${label} probe is enough`);
    }
    const liveFor = (live?.periodSeconds ?? 10) * (live?.failureThreshold ?? 3);
    expect(liveFor >= 30, `${where}: liveness restarts after ${liveFor} s without an answer`);
    // The drain: longer than the time to leave the endpoints, and all of
    // it inside the grace period.
    const drain = seconds(env.VISAGEN_DRAIN_DELAY ?? "0s");
    const shutdown = seconds(env.VISAGEN_SHUTDOWN_TIMEOUT ?? "20s");
    const grace = pod.terminationGracePeriodSeconds ?? 30;
    expect(drain >= 5, `${where}: a drain delay of ${drain} s is shorter than leaving the endpoints takes`);
    expect(grace > drain + shutdown, `${where}: the grace period ${grace} s is not longer than ${drain} + ${shutdown} s`);
  }
}
const budgets = objects.filter((o) => o.kind === "PodDisruptionBudget");
expect(budgets.length > 0, "no PodDisruptionBudget");
for (const budget of budgets) {
  expect(budget.spec.maxUnavailable === 1, `PodDisruptionBudget ${budget.metadata.name}: not one replica at a time`);
}
for (const problem of problems) console.error(`policy: ${problem}`);
if (problems.length === 0) console.log(`policy: ${objects.length} objects hold`);
process.exit(problems.length === 0 ? 0 : 1);
