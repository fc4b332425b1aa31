'use strict';
// The JavaScript check: ESLint's recommended rules over the page (plain ES5, run by every
// browser as it is), its tests and its bench (current Node), lines at most 120 columns.
const js = require('@eslint/js');
const globals = require('globals');

const shared = {
  'no-unused-vars': ['error', {caughtErrors: 'none'}],
  'max-len': ['error', {code: 120, ignoreUrls: true}],
};
module.exports = [
  js.configs.recommended,
  {
    files: ['web/**/*.js'],
    languageOptions: {
      ecmaVersion: 5, sourceType: 'script',
      // What Emscripten's output and the page share.
      globals: Object.assign({}, globals.es2017, globals.browser, {Module: 'writable', HEAP16: 'readonly'}),
    },
    rules: shared,
  },
  {
    files: ['tests/web/**/*.js', 'bench/web/**/*.js'],
    languageOptions: {ecmaVersion: 2022, sourceType: 'commonjs', globals: Object.assign({}, globals.browser, globals.node)},
    rules: shared,
  },
];
