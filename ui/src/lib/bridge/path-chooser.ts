import './path-chooser.css';

// The file dialog of a page served by the loopback bridge: the console runs without
// windows, so its save and open dialogs are asked of the page, which shows this chooser.
// The path is one on the console's computer; the back end checks it and either takes it
// or says why not, and the chooser stays open until it is taken or cancelled.

export interface ChooserQuestion {
  id: number;
  kind: 'save' | 'open';
  title?: string | null;
  filters?: { name: string; extensions: string[] }[] | null;
  directory?: boolean;
  multiple?: boolean;
  /** Where the chooser starts: the proposed file in the last folder used, or a folder. */
  path: string;
}

export type ChooserAnswer = string | string[] | null;
/** Hands an answer to the back end: resolves with its refusal, or null once it is taken. */
export type SubmitChoice = (answer: ChooserAnswer) => Promise<string | null>;

export function chooserTitle(q: ChooserQuestion): string {
  if (q.title) return q.title;
  if (q.kind === 'save') return 'Save File';
  return q.directory ? 'Choose Folder' : q.multiple ? 'Open Files' : 'Open File';
}

/** "CSV Files (*.csv)", one filter after another. */
export function filterText(q: ChooserQuestion): string {
  return (q.filters ?? [])
    .map((f) => `${f.name} (${f.extensions.map((e) => `*.${e}`).join(', ')})`)
    .join('; ');
}

/** The typed text as the answer: one path, or for several files one a line. */
export function readAnswer(q: ChooserQuestion, text: string): ChooserAnswer {
  if (q.kind === 'open' && q.multiple) {
    const paths = text
      .split('\n')
      .map((line) => line.trim())
      .filter(Boolean);
    return paths;
  }
  return text.trim();
}

function element<K extends keyof HTMLElementTagNameMap>(
  doc: Document,
  tag: K,
  className: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = doc.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/** Shows the chooser in `doc` and hands what the person chose to `submit`. */
export function showPathChooser(doc: Document, question: ChooserQuestion, submit: SubmitChoice) {
  const root = element(doc, 'div', 'path-chooser-root');
  const dialog = element(doc, 'div', 'path-chooser');
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  const heading = element(doc, 'h2', 'font-18-semibold', chooserTitle(question));
  heading.id = `path-chooser-${question.id}`;
  dialog.setAttribute('aria-labelledby', heading.id);
  const where = element(
    doc,
    'p',
    'path-chooser-hint font-12-regular',
    question.kind === 'save'
      ? 'Where to save it, as a full path on the computer the console runs on.'
      : question.multiple
        ? 'The files to open, as full paths on the computer the console runs on, one a line.'
        : `The ${question.directory ? 'folder' : 'file'} to open, as a full path on the computer the console runs on.`,
  );
  const label = element(doc, 'label', 'path-chooser-field font-14-regular');
  label.append(element(doc, 'span', '', question.directory ? 'Folder' : 'Path'));
  const multiple = question.kind === 'open' && !!question.multiple;
  const input = multiple ? element(doc, 'textarea', 'dialog-input') : element(doc, 'input', 'dialog-input');
  if (input instanceof HTMLTextAreaElement) input.rows = 3;
  input.value = question.path;
  input.spellcheck = false;
  label.append(input);
  const filters = filterText(question);
  const error = element(doc, 'p', 'dialog-error font-12-regular');
  error.setAttribute('role', 'alert');
  const actions = element(doc, 'div', 'dialog-actions');
  const cancel = element(doc, 'button', 'dialog-button', 'Cancel');
  const confirm = element(
    doc,
    'button',
    'dialog-button primary',
    question.kind === 'save' ? 'Save' : question.directory ? 'Choose' : 'Open',
  );
  for (const b of [cancel, confirm]) b.type = 'button';
  actions.append(cancel, confirm);
  dialog.append(heading, where, label);
  if (filters) dialog.append(element(doc, 'p', 'path-chooser-hint font-12-regular', `Files: ${filters}`));
  dialog.append(error, actions);
  root.append(element(doc, 'div', 'path-chooser-backdrop'), dialog);
  doc.body.append(root);
  input.focus();
  if (input instanceof HTMLInputElement) input.setSelectionRange(input.value.length, input.value.length);

  let busy = false;
  const send = async (answer: ChooserAnswer) => {
    if (busy) return;
    busy = true;
    cancel.disabled = confirm.disabled = true;
    const refusal = await submit(answer).catch(() => null);
    busy = false;
    cancel.disabled = confirm.disabled = false;
    if (refusal === null) {
      root.remove();
      return;
    }
    error.textContent = refusal;
    input.focus();
  };
  cancel.addEventListener('click', () => void send(null));
  confirm.addEventListener('click', () => void send(readAnswer(question, input.value)));
  root.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') void send(null);
    else if (e.key === 'Enter' && !multiple) void send(readAnswer(question, input.value));
  });
}
