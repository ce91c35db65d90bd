/** The longest term accepted, in UTF-16 code units. */
export const MAX_TERM_LENGTH = 50;

// Commas and semicolons (plain, full-width, ideographic) and line feeds; a run counts as one.
const SEPARATORS = /[,，、;；\n]+/;

/** A term without angle brackets and quotation marks, its white space collapsed and trimmed. */
export function cleanTerm(text: string): string {
  return text.replace(/[<>"']/g, "").replace(/\s+/gu, " ").trim();
}

/** The cleaned terms of an input, in their order of entry, of 1 to MAX_TERM_LENGTH characters. */
export function parseTerms(text: string): string[] {
  return text
    .split(SEPARATORS)
    .map(cleanTerm)
    .filter((term) => term.length >= 1 && term.length <= MAX_TERM_LENGTH);
}

/**
 * The list after adding the terms of `input`: the new ones (letter case ignored, the first
 * written form wins) in reverse order of entry, before the existing list; null when none is new.
 */
export function withAddedTerms(existing: string[], input: string): string[] | null {
  const seen = new Set(existing.map((term) => term.toLowerCase()));
  const added: string[] = [];
  for (const term of parseTerms(input)) {
    const key = term.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    added.push(term);
  }
  return added.length === 0 ? null : [...added.reverse(), ...existing];
}

/** The list without every entry equal to `term` (case-sensitive). */
export function withoutTerm(existing: string[], term: string): string[] {
  return existing.filter((entry) => entry !== term);
}
