// The account page's form as a person fills it in, and what it shows back.

export const accountError = '#account-form .error';

export async function submitAccount(page, { name, password }) {
  await page.fill('#account-form [name=name]', name);
  await page.fill('#account-form [name=password]', password);
  await page.click('#account-form [type=submit]');
}

// The text of the error line `selector` once it is shown.
export async function errorText(page, selector) {
  await page.waitForSelector(`${selector}:visible`);
  return page.locator(selector).textContent();
}

export function fieldsetDisabled(page, form) {
  return page.locator(`${form} fieldset`).evaluate((el) => el.disabled);
}
