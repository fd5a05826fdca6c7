// With help tooltips off, non-essential `title` attributes are parked in an attribute
// of their own; tooltips that tell the user about state or access stay.

export const PARKED_TITLE_ATTRIBUTE = 'data-preference-tooltip';
export const ESSENTIAL_TOOLTIP_ATTRIBUTE = 'data-tooltip-essential';

const ESSENTIAL_TITLE =
  /status|permission|denied|disabled|unavailable|connected|disconnected|offline|error|failed|read.?only|access/i;

export function isEssentialTooltip(element: Element): boolean {
  return (
    element.hasAttribute(ESSENTIAL_TOOLTIP_ATTRIBUTE) ||
    ESSENTIAL_TITLE.test(element.getAttribute('title') ?? '')
  );
}

export function parkTooltips(root: ParentNode) {
  const elements = root instanceof Element && root.hasAttribute('title') ? [root] : [];
  for (const element of [...elements, ...root.querySelectorAll('[title]')]) {
    if (isEssentialTooltip(element)) continue;
    element.setAttribute(PARKED_TITLE_ATTRIBUTE, element.getAttribute('title') ?? '');
    element.removeAttribute('title');
  }
}

export function restoreTooltips(root: ParentNode) {
  for (const element of root.querySelectorAll(`[${PARKED_TITLE_ATTRIBUTE}]`)) {
    element.setAttribute('title', element.getAttribute(PARKED_TITLE_ATTRIBUTE) ?? '');
    element.removeAttribute(PARKED_TITLE_ATTRIBUTE);
  }
}

/** Watches the document while tooltips are off; the returned function stops and restores. */
export function hideNonEssentialTooltips(root: Document | Element): () => void {
  const target = root instanceof Document ? root.documentElement : root;
  parkTooltips(target);
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes' && record.target instanceof Element) parkTooltips(record.target);
      for (const node of record.addedNodes) if (node instanceof Element) parkTooltips(node);
    }
  });
  observer.observe(target, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });
  return () => {
    observer.disconnect();
    restoreTooltips(target);
  };
}
