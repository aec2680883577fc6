-- Monthly revenue report
CREATE TABLE IF NOT EXISTS orders (
    id SERIAL PRIMARY KEY,
    customer_id INTEGER NOT NULL REFERENCES customers(id),
    total NUMERIC(10, 2) DEFAULT 0.00,
    created_at TIMESTAMP WITH TIME ZONE DEFAULT now()
);

INSERT INTO orders (customer_id, total) VALUES (1, 19.99), (2, 5.00);

SELECT c.name,
       date_trunc('month', o.created_at) AS month,
       SUM(o.total) AS revenue,
       COUNT(*) FILTER (WHERE o.total > 10) AS big_orders
FROM orders o
JOIN customers c ON c.id = o.customer_id
WHERE o.created_at >= '2024-01-01'
  AND c.name LIKE 'A%'
GROUP BY c.name, month
HAVING SUM(o.total) > 100
ORDER BY revenue DESC
LIMIT 10;

/* clean up */
UPDATE orders SET total = total * 1.1 WHERE id IN (SELECT id FROM refunds);
DELETE FROM orders WHERE total IS NULL;
