import js from '@eslint/js';
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Layers point one way: app -> features -> shared, and inside shared components -> lib ->
// hooks and utils; no feature imports another; the bridge is reached only through
// src/lib/bridge, which components, hooks and utils never import.
export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { import: importPlugin, 'react-hooks': reactHooks },
    settings: {
      'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js'] } },
      // Without a parser for them, the import rules cannot read the modules an import
      // leads to, and a cycle through them goes unseen.
      'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      // Packages never import our modules back: reading them finds no cycle.
      'import/ignore': ['node_modules'],
    },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // Packages never import our files, so a cycle cannot run through them: not read.
      'import/no-cycle': ['error', { ignoreExternal: true }],
      'import/no-restricted-paths': [
        'error',
        {
          zones: [
            { target: './src/features', from: './src/app' },
            {
              target: ['./src/components', './src/hooks', './src/lib', './src/utils'],
              from: ['./src/app', './src/features'],
            },
            { target: './src/lib', from: './src/components' },
            { target: ['./src/hooks', './src/utils'], from: ['./src/components', './src/lib'] },
            ...['components', 'hooks', 'utils'].map((dir) => ({
              target: `./src/${dir}`,
              from: './src/lib/bridge',
              except: [],
            })),
          ],
        },
      ],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
);
