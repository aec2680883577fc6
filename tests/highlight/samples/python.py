#!/usr/bin/env python3
"""Small inventory tool."""
import os
from dataclasses import dataclass, field
from typing import Optional

CONSTANT = 0x1F + 3.5e-2


@dataclass
class Item:
    name: str
    price: float = 0.0
    tags: list[str] = field(default_factory=list)

    def total(self, qty: int = 1) -> float:
        # multiply, then round
        return round(self.price * qty, 2)


def load(path: Optional[str] = None) -> dict:
    items = {}
    with open(path or os.environ.get("INV", "inv.txt"), encoding="utf-8") as fh:
        for lineno, line in enumerate(fh, start=1):
            if not line.strip() or line.startswith("#"):
                continue
            name, _, price = line.partition("=")
            items[name] = Item(name, float(price))
    return items


async def main(*args, **kwargs):
    data = load()
    print(f"{len(data)} items, first: {next(iter(data), None)!r}")
    squares = [x ** 2 for x in range(10) if x % 2 == 0]
    lam = lambda a, b=2: a @ b
    try:
        raise ValueError(r"bad \d+ value")
    except (ValueError, KeyError) as err:
        print(err)
    finally:
        pass

if __name__ == "__main__":
    import asyncio
    asyncio.run(main())
