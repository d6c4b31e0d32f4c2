// Translations of the page and of server messages.
window.LANGS = { en: {} };
