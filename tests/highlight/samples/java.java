package com.example.store;

import java.util.*;
import java.util.stream.Collectors;

/**
 * An order in the store.
 */
@Entity
public class Order implements Comparable<Order> {
    private static final int MAX_ITEMS = 100;
    private final List<String> items = new ArrayList<>();
    private long id;
    protected double total = 0.0d;

    public Order(long id) {
        this.id = id;
    }

    @Override
    public int compareTo(Order other) {
        return Long.compare(this.id, other.id);
    }

    public synchronized void add(String item) throws IllegalStateException {
        if (items.size() >= MAX_ITEMS) {
            throw new IllegalStateException("too many items: " + items.size());
        }
        items.add(item);
    }

    public String summary() {
        return items.stream()
            .filter(s -> !s.isEmpty())
            .map(String::toUpperCase)
            .collect(Collectors.joining(", "));
    }

    public static void main(String[] args) {
        var o = new Order(42L);
        o.add("apple");
        char c = 'x';
        System.out.printf("%s %c%n", o.summary(), c);
    }
}
