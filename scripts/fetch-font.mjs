// Copies the four Onest variable WOFF2 subsets the page uses, and the
// typeface's licence, from the npm package into web/font/.
// Run: node scripts/fetch-font.mjs   (after `npm install` / install-deps.sh)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const pkg = path.join(root, 'node_modules', '@fontsource-variable', 'onest');
const out = path.join(root, 'web', 'font');
const subsets = ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext'];

if (!fs.existsSync(pkg)) {
  console.error(`missing ${pkg}: run npm install first`);
  process.exit(1);
}
fs.mkdirSync(out, { recursive: true });
for (const s of subsets) {
  const from = path.join(pkg, 'files', `onest-${s}-wght-normal.woff2`);
  const to = path.join(out, `Onest-${s}.woff2`);
  fs.copyFileSync(from, to);
  console.log(`${path.relative(root, to)}  ${fs.statSync(to).size} bytes`);
}
fs.copyFileSync(path.join(pkg, 'LICENSE'), path.join(out, 'OFL.txt'));
const version = JSON.parse(fs.readFileSync(path.join(pkg, 'package.json'), 'utf8')).version;
console.log(`web/font/OFL.txt  (@fontsource-variable/onest ${version})`);
