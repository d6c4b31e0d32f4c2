// Shared helpers of the page.
window.Q = window.Q || {};
