// Lint rules aimed at real faults, not at style (Prettier owns the layout).
import js from '@eslint/js';
import globals from 'globals';

const bugs = {
  eqeqeq: ['error', 'always'],
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
  'no-var': 'error',
  'prefer-const': 'error',
  'no-implicit-globals': 'error',
  'no-promise-executor-return': 'off',
  'no-self-compare': 'error',
  'no-template-curly-in-string': 'error',
  'no-unmodified-loop-condition': 'error',
  'no-unreachable-loop': 'error',
  'no-use-before-define': ['error', { functions: false, classes: true, variables: true }],
  'no-constant-binary-expression': 'error',
  'array-callback-return': 'error',
  'no-await-in-loop': 'off',
};

export default [
  { ignores: ['node_modules/', 'build*/', 'tests/artifacts/', '**/*.tmp.mjs'] },
  js.configs.recommended,
  {
    files: ['web/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.browser } },
    rules: bugs,
  },
  {
    // Scripts the kiosk window injects into every document, before the page's own.
    files: ['src/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser } },
    rules: bugs,
  },
  {
    files: ['**/*.mjs'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node } },
    rules: bugs,
  },
  {
    // Functions handed to page.evaluate and init scripts run in the browser.
    files: ['tests/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
