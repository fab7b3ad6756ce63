#!/usr/bin/env python3
"""The Prometheus rules and the Grafana dashboard shipped as examples read
only metrics the console's /metrics exposes, and the rules cover what an
operator must hear of: no complete cycle for 5 minutes, a growing spool,
failing alert mail, an access point down.
    monitoring_examples_test.py SOURCE_DIR"""
import json
import re
import sys

import yaml

source = sys.argv[1]
failures = []


def fail(text):
    failures.append(text)


metrics_source = open(f"{source}/web/src/metrics.cc", encoding="utf-8").read()
exposed = set(re.findall(r'"(quorvane_[a-z_]+)', metrics_source))
used = re.compile(r"\bquorvane_[a-z_]+\b")

rules = yaml.safe_load(open(f"{source}/dist/examples/prometheus-rules.yml", encoding="utf-8"))
alerts = {}
for group in rules["groups"]:
    for rule in group["rules"]:
        name = rule.get("alert")
        if not name or not rule.get("expr"):
            fail(f"rule without alert or expr: {rule}")
            continue
        if rule.get("labels", {}).get("severity") not in ("warning", "critical"):
            fail(f"{name}: no severity")
        if not rule.get("annotations", {}).get("summary"):
            fail(f"{name}: no summary")
        alerts[name] = rule["expr"]
        for metric in used.findall(rule["expr"]):
            if metric not in exposed:
                fail(f"{name}: {metric} is not exposed by /metrics")

needed = {
    "no complete cycle for 5 minutes": lambda e: "quorvane_agent_last_complete_cycle_seconds" in e
    and "300" in e,
    "spool growing": lambda e: "quorvane_agent_spool_depth" in e,
    "mail failing": lambda e: "quorvane_mail_failures_total" in e,
    "access point down": lambda e: "quorvane_ap_up" in e and "== 0" in e,
}
for what, matches in needed.items():
    if not any(matches(expr) for expr in alerts.values()):
        fail(f"no rule for: {what}")

dashboard = json.load(open(f"{source}/dist/examples/grafana-dashboard.json", encoding="utf-8"))
ids = set()
for panel in dashboard["panels"]:
    if panel["id"] in ids:
        fail(f"panel id {panel['id']} twice")
    ids.add(panel["id"])
    for target in panel.get("targets", []):
        for metric in used.findall(target["expr"]):
            if metric not in exposed:
                fail(f"panel {panel['title']}: {metric} is not exposed by /metrics")
if not dashboard.get("uid") or not dashboard["panels"]:
    fail("the dashboard has no uid or no panels")

for line in failures:
    print("FAIL:", line, file=sys.stderr)
print(f"{len(alerts)} rules, {len(dashboard['panels'])} panels, {len(exposed)} metric names exposed")
sys.exit(1 if failures else 0)
