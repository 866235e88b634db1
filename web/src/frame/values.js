// What the page asks of values that come from the Duvire or from storage
// before it reads them.

/** A plain object (not null, not an array). */
export const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** A finite number. */
export const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
