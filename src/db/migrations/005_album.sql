-- The guests' album: the host's settings, approval before a file is shown,
-- favourites and screen-size copies. Run on every start like the scripts
-- before it.

-- The event settings that the host changes while the server runs, one row
-- per setting with its value as text (gallery/settings.hpp). A setting
-- without a row has its default: `album` 'off', `approve_first` '0'.
CREATE TABLE IF NOT EXISTS settings (
    name  TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;

-- Uploads that completed while `approve_first` was on and that the host has
-- not approved yet. No row: approved. So every upload that completed before
-- this table existed, or while `approve_first` was off, counts as approved,
-- without a statement that marks it, and nothing here changes on a restart.
CREATE TABLE IF NOT EXISTS upload_pending (
    upload_id TEXT PRIMARY KEY
) WITHOUT ROWID;

-- Decided in the completion's own UPDATE, so no reader ever sees the
-- upload completed and not yet pending.
CREATE TRIGGER IF NOT EXISTS uploads_pending AFTER UPDATE OF status ON uploads
WHEN NEW.status = 'completed' AND OLD.status IS NOT 'completed'
 AND (SELECT value FROM settings WHERE name = 'approve_first') = '1'
BEGIN
    INSERT OR IGNORE INTO upload_pending (upload_id) VALUES (NEW.id);
END;

-- One row per guest who likes an upload; an upload's count is the number
-- of its rows, read from the primary key alone.
CREATE TABLE IF NOT EXISTS upload_likes (
    upload_id TEXT NOT NULL,
    guest_id  TEXT NOT NULL,
    PRIMARY KEY (upload_id, guest_id)
) WITHOUT ROWID;

-- Uploads that have a screen copy (longest side 1920 px), made by the
-- guest's browser like the previews; the image lies in
-- upload_dir/.screens/<upload_id>.
CREATE TABLE IF NOT EXISTS upload_screens (
    upload_id  TEXT PRIMARY KEY,
    size       INTEGER NOT NULL,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
