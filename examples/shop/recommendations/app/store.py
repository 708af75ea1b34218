from collections import Counter

_bought = Counter()


def record_order(customer_id: str, items: list[str]) -> None:
    for item in items:
        _bought[item] += 1


def popular_for(customer_id: str | None) -> list[str]:
    return [item for item, _ in _bought.most_common()]
