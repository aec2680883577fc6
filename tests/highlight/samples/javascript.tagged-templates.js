import { css, html } from 'lit';
import sql from 'sql-template-tag';
const glsl = String.raw;

const styles = css`
  :host { display: block; color: #333; }
  .title { font-weight: bold; margin: 0 auto; }
`;

function render(name) {
  return html`<div class="greeting">Hello, <b>${name}</b>!</div>`;
}

const query = sql`SELECT id, name FROM users WHERE id = ${userId} ORDER BY name`;

const fragment = glsl`
  precision mediump float;
  uniform vec4 color;
  void main() {
    gl_FragColor = color * 0.5;
  }
`;

const plain = `not tagged ${1 + 2}`;
