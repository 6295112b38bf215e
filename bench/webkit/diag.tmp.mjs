import fs from 'node:fs'; import os from 'node:os'; import path from 'node:path';
const SOURCE='/work/wt/bench'; process.env.OVRIN_SOURCE_DIR=SOURCE; process.env.OVRIN_BIN='/work/main/build/ovrin';
const { startDevcloud, startOvrin, pairByCode, launchBrowser } = await import('../../tests/e2e/lib/harness.mjs');
const { Display } = await import('../../tests/window/support/x.mjs');
const { WebKit } = await import('../../tests/webkit/lib/webdriver.mjs');
const { probedPage } = await import('../page/probe.mjs');
const tmp = fs.mkdtempSync('/tmp/wkdiag/x');
const cloud = await startDevcloud(); await cloud.config({ menuItems: 500 });
const web = probedPage(path.join(SOURCE,'web'), path.join(tmp,'web'));
const kiosk = await startOvrin({ cloud: cloud.url, env: { OVRIN_WEB_DIR: web } });
await pairByCode(kiosk, cloud.codes[0]);
const display = await Display.start({ width: 2100, height: 2100 });
const wk = await WebKit.start(display.name, {width:1920, height:1200});
try {
  await wk.goto(kiosk.base + '/'); await wk.waitFor('#app > .screen.welcome');
  await wk.click('.welcome .cta h2'); await wk.click('.svc'); await wk.waitFor('#app > .screen.menu');
  /*
  for (let i=0,n=(await wk.find('#modal .opt.radio')).length;i<n;i++) await wk.cmd('POST', `/element/${(await wk.find('#modal .opt.radio'))[i]}/click`, {});
  await wk.click('#modal .foot .btn.primary');
*/
  const { execSync, spawn } = await import('node:child_process');
  const wp = execSync(`pgrep -f WebKitWebProcess -P $(pgrep -f MiniBrowser -P ${wk.driver.pid} | head -1) | head -1`).toString().trim();
  console.log('web process', wp);
  await wk.click('.card:not(.off)'); await wk.waitFor('#modal .sheet');
  for (let i=0,n=(await wk.find('#modal .opt.radio')).length;i<n;i++) await wk.cmd('POST', `/element/${(await wk.find('#modal .opt.radio'))[i]}/click`, {});
  await wk.click('#modal .foot .btn.primary');
  await wk.waitFor('aside.cart .line .stepper button');
  const perf = spawn('perf', ['record', '-F', '499', '-g', '-p', wp, '-o', '/tmp/wkdiag/perf.data'], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 1000));
  await wk.call(async () => { for (let i = 0; i < 10; i++) { document.querySelectorAll('aside.cart .line .stepper button')[i % 2 ? 0 : 1].click(); await new Promise((r) => setTimeout(r, 30)); } });
  perf.kill('SIGINT'); await new Promise((r) => perf.on('exit', r));
} finally { await wk.quit(); await kiosk.stop(); await cloud.stop(); await display.stop(); fs.rmSync(tmp,{recursive:true,force:true}); }
