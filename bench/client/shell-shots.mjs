// Screenshots of the main page, the channel menu and the permission editor at 1280x800 and 600x800, written to
// $MAROVALE_SCREENSHOT_DIR (by default marovale-screenshots in the system's temporary folder). Run: MAROVALE_SERVER_BINARY=$PWD/build/server/marovale-server node bench/client/shell-shots.mjs
import { test } from 'node:test';
import { ownerSession } from '../../tests/browser/support/session.mjs';
import { screenshot as shoot } from '../../tests/browser/support/fixture.mjs';

// Hover and selection colours fade in; a shot waits for them to settle.
async function screenshot(page, name) {
  await page.waitForTimeout(200);
  await shoot(page, name);
}

for (const [width, tag] of [[1280, 'wide'], [600, 'narrow']]) {
  test(`screenshots ${tag}`, async (t) => {
    const s = await ownerSession(t, { viewport: { width, height: 800 } });
    const { page } = s;
    await screenshot(page, `main-${tag}`);
    if (width < 700) {
      await page.click('.nav-overlay-button');
      await page.waitForTimeout(300);
      await screenshot(page, `main-${tag}-overlay`);
    }
    await page.click('.paper-row[data-value=news]', { button: 'right' });
    await screenshot(page, `channel-menu-${tag}`);
    await page.click('#paper-channel-menu [data-menu-item=access]');
    await page.click('[data-acl-subject=member]');
    await page.check('input[name="acl:member:view"][value=deny]', { force: true });
    await screenshot(page, `permissions-${tag}`);
    await page.click('.acl-preview summary');
    await page.locator('.acl-preview').scrollIntoViewIfNeeded();
    await screenshot(page, `permissions-preview-${tag}`);
    await page.keyboard.press('Escape');
    await page.click('.admin-channel-tail', { button: 'right' });
    await screenshot(page, `list-menu-${tag}`);
    await page.click('#admin-menu [data-menu-item=createChannel]');
    await page.fill('[name=admin-name]', '   ');
    await page.click('#settings [type=submit]');
    await screenshot(page, `create-channel-${tag}`);
    await page.keyboard.press('Escape');
    await page.click('.current-server');
    await screenshot(page, `server-menu-${tag}`);
    s.assertClean();
  });
}
