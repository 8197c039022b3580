// Elements made from a tag, attributes and children: the pages' one way to
// build the document, so that a text is always set as text, never read as HTML.

// el('input', {id: 'user', required: true}, ...children): an attribute of
// true is present, of false or null left out; children are nodes or texts.
export function el(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
        if (value === true)
            node.setAttribute(name, '');
        else if (value !== false && value !== null && value !== undefined)
            node.setAttribute(name, String(value));
    }
    node.append(...children);
    return node;
}

const kSvgNamespace = 'http://www.w3.org/2000/svg';

// The same for an element of inline SVG (a chart), made in its namespace.
export function svg(tag, attributes = {}, ...children) {
    const node = document.createElementNS(kSvgNamespace, tag);
    for (const [name, value] of Object.entries(attributes))
        if (value !== false && value !== null && value !== undefined)
            node.setAttribute(name, value === true ? '' : String(value));
    node.append(...children);
    return node;
}
