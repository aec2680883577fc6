import type { Request, Response } from "express";

export interface User {
  readonly id: number;
  name: string;
  email?: string;
}

type Handler<T = unknown> = (req: Request, res: Response) => Promise<T>;

enum Role { Admin = "admin", Guest = "guest" }

export class UserService<T extends User> {
  private cache = new Map<number, T>();
  constructor(private readonly db: Database, public limit: number = 10) {}

  async find(id: number): Promise<T | undefined> {
    if (this.cache.has(id)) return this.cache.get(id);
    const row = await this.db.query<T>(`SELECT * FROM users WHERE id = ${id}`);
    this.cache.set(id, row as T);
    return row;
  }
}

export const handler: Handler<void> = async (req, res) => {
  const id = Number(req.params["id"]) || 0;
  const role: Role = Role.Guest;
  res.json({ id, role, ok: true });
};

function assertNever(x: never): never {
  throw new Error(`Unexpected: ${x}`);
}
declare module "db" { export const version: string; }
