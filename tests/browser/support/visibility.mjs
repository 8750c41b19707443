// Headless pages stay visible whatever the test does with them, so a page is told it is hidden or shown the way the
// browser would tell it.

export async function setVisibility(page, visible) {
  await page.evaluate((shown) => {
    Object.defineProperty(document, 'visibilityState', { value: shown ? 'visible' : 'hidden', configurable: true });
    Object.defineProperty(document, 'hidden', { value: !shown, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, visible);
}
