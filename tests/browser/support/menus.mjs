// Context menus on pages that keep polling: any full redraw (a voice snapshot, a members list) closes the open menu,
// so a person whose menu vanished before the click simply opens it again.

// Right-clicks `target`, then clicks `item` (text, or a locator) in the menu `menuSelector`, or runs `item` on the
// open menu when it is a function (for a control that a click would change, such as a slider); a menu that a redraw
// closed in between is opened again, up to `attempts` times. Returns the menu's locator.
export async function chooseFromMenu(page, target, menuSelector, item, { attempts = 4 } = {}) {
  const menu = page.locator(menuSelector);
  const entry = typeof item === 'string' ? menu.getByText(item, { exact: true }) : item;
  for (let attempt = 1; ; attempt++) {
    await target.click({ button: 'right' });
    try {
      // A menu that stays open shows its items at once; only a closed one leaves a wait running this long. A redraw
      // can close it even before it was first seen.
      await menu.waitFor({ timeout: 5000 });
      if (typeof entry === 'function') await entry(menu);
      else await entry.click({ timeout: 5000 });
      return menu;
    } catch (error) {
      if (attempt >= attempts || (await menu.isVisible())) throw error;
    }
  }
}
