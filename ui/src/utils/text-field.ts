/** Whether a key press lands in a text field, where page shortcuts stay out of the way. */
export const isTextField = (el: EventTarget | null) =>
  el instanceof HTMLElement && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));
