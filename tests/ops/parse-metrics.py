#!/usr/bin/python3
"""Reads a Prometheus text exposition on standard input with prometheus_client's parser
(Debian's python3-prometheus-client) and prints one sample a line: name, its labels (sorted,
k=v joined by commas) and value, tab separated. Exits 1 on anything the parser refuses, a
family without help or type, a family given twice, or a sample outside its family."""
import sys

from prometheus_client.parser import text_string_to_metric_families

SUFFIXES = {"counter": ("_total", "_created"), "histogram": ("_bucket", "_sum", "_count", "_created")}


def main():
    text = sys.stdin.read()
    if not text.endswith("\n"):
        sys.exit("the exposition does not end with a line feed")
    seen = set()
    for family in text_string_to_metric_families(text):
        if family.name in seen:
            sys.exit("family given twice: " + family.name)
        seen.add(family.name)
        if family.type == "unknown" or not family.documentation:
            sys.exit("family without type or help: " + family.name)
        for s in family.samples:
            allowed = (family.name,) + tuple(family.name + x for x in SUFFIXES.get(family.type, ()))
            if s.name not in allowed:
                sys.exit("sample %s outside its family %s" % (s.name, family.name))
            labels = ",".join("%s=%s" % kv for kv in sorted(s.labels.items()))
            print("%s\t%s\t%r" % (s.name, labels, float(s.value)))


if __name__ == "__main__":
    main()
