// Page-wide counter so that two ids made within one millisecond differ.
let counter = 0;

export function newNoteId(now: number = Date.now()): string {
  const id = "n" + now.toString(36) + counter.toString(36);
  counter += 1;
  return id;
}
