#!/usr/bin/env python3
"""Writes a menu JSON of exactly 50 KB (51,200 bytes) to the given file."""
import json
import sys

SIZE = 50 * 1024
items, i = [], 0
while True:
    items.append({"id": f"item-{i:04d}", "name": f"Lavash {i}", "description": "Mol go'shti, pomidor, bodring, sous",
                  "price": 28000 + 500 * (i % 9), "categoryId": f"cat-{i % 6}", "available": True,
                  "image": f"/images/item-{i:04d}.jpg", "options": [{"id": "o1", "name": "Katta", "price": 6000}]})
    text = json.dumps({"categories": [{"id": f"cat-{c}", "name": f"Bo'lim {c}"} for c in range(6)], "items": items},
                      ensure_ascii=False, separators=(",", ":"))
    if len(text.encode()) > SIZE:
        items.pop()
        break
    i += 1
doc = {"categories": [{"id": f"cat-{c}", "name": f"Bo'lim {c}"} for c in range(6)], "items": items, "pad": ""}
text = json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
doc["pad"] = "x" * (SIZE - len(text.encode()))
text = json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
assert len(text.encode()) == SIZE, len(text.encode())
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write(text)
