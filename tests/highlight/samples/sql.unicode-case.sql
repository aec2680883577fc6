-- Keywords meeting text beyond ASCII: the long s folds to s, the Kelvin sign to k.
SELECT name, 'Zürich' AS city FROM users WHERE note = 'naïve';
ſelect id from orders where total > 10;
INSERT INTO t (a) VALUES ('é') ON CONFLICT DO NOTHING;
