const sheet: CSSResult = css`a { color: red; }`;
const view = (n: number): TemplateResult => html`<p>${n}</p>`;
const rows = await sql`select * from t where n = ${n}`;
