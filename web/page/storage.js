// The page's files in the browser's private storage: each visit writes below
// a folder of its own, held by a lock for as long as the page is open, so
// that a visit can tell a folder left behind by an earlier one (deleted when
// the page starts) from one another open tab still uses (kept).
const TOP = 'korvane';
const LOCK_PREFIX = 'korvane-visit-';

export const visit = `visit-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
export const folderName = `${TOP}/${visit}`;

// Resolves once the lock of this visit is held: it stays held until the page closes.
export const held = navigator.locks
  ? new Promise((resolve) => navigator.locks.request(LOCK_PREFIX + visit, () => (resolve(true), new Promise(() => {}))))
  : Promise.resolve(false);

async function topFolder() {
  const root = await navigator.storage.getDirectory();
  return root.getDirectoryHandle(TOP, { create: true });
}

// Deletes the folders of visits whose page is closed. Without locks, no
// visit can tell another's folder from a forgotten one: nothing is deleted.
export async function sweepLeftovers() {
  if (!navigator.storage?.getDirectory || !(await held)) return;
  try {
    const top = await topFolder();
    const locks = await navigator.locks.query();
    const live = new Set(locks.held.map((lock) => lock.name));
    for await (const name of top.keys()) {
      if (name !== visit && !live.has(LOCK_PREFIX + name)) await top.removeEntry(name, { recursive: true }).catch(() => {});
    }
  } catch {
    // No private storage here: nothing was left either.
  }
}

// Deletes files of this visit by name. A file still open in a worker that was
// just ended stays locked for a moment: it is tried again a few times.
export async function remove(names) {
  if (!names.length || !navigator.storage?.getDirectory) return;
  let folder;
  try {
    folder = await (await topFolder()).getDirectoryHandle(visit);
  } catch {
    return; // never made: files lived in memory
  }
  await Promise.all(
    names.map(async (name) => {
      for (let delay = 20; ; delay *= 2) {
        try {
          await folder.removeEntry(name);
          return;
        } catch (error) {
          if (error.name === 'NotFoundError' || delay > 5000) return;
          await new Promise((resolve) => setTimeout(resolve, delay));
        }
      }
    }),
  );
}
