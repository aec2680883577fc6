// Fetch users and render a list
import { readFile } from 'node:fs/promises';
const API = `https://example.com/api/${version}`;
let counter = 0, ratio = 3.14e2;

/**
 * Greets a user.
 * @param {string} name the name
 */
export async function greet(name = 'world') {
  const re = /^[a-z]+\d*$/gi;
  if (!re.test(name)) throw new Error("bad name: " + name);
  return `Hello, ${name.toUpperCase()}!`;
}

class Cache extends Map {
  #hits = 0;
  static create() { return new Cache(); }
  get(key) {
    this.#hits++;
    return super.get(key) ?? null;
  }
}

const users = [{ id: 1, name: 'Ann' }, { id: 2, name: 'Bo' }];
const names = users.filter(u => u.id > 1).map(({ name }) => name);
for (const [i, n] of names.entries()) {
  console.log(i, n, typeof n === 'string' ? 'ok' : "no");
}
setTimeout(() => { counter += 1; }, 1000);
export default { greet, Cache };
