-- The order in which uploads completed, for the export archive. Run on every
-- start like the scripts before it.

-- One row per completed upload: `seq` grows with every completion and is
-- never reused (AUTOINCREMENT), so "everything up to seq N" names the same
-- files forever. `crc32` is the placed file's CRC-32, written by the
-- completion; NULL until known (uploads completed before this table).
CREATE TABLE IF NOT EXISTS upload_completions (
    seq       INTEGER PRIMARY KEY AUTOINCREMENT,
    upload_id TEXT NOT NULL UNIQUE,
    crc32     INTEGER
);

-- Uploads completed before the table existed, once, in completion order.
INSERT OR IGNORE INTO upload_completions (upload_id)
SELECT id FROM uploads
WHERE status = 'completed'
  AND NOT EXISTS (SELECT 1 FROM upload_completions)
ORDER BY completed_at, id;

CREATE TRIGGER IF NOT EXISTS uploads_completion AFTER UPDATE OF status ON uploads
WHEN NEW.status = 'completed' AND OLD.status IS NOT 'completed'
BEGIN
    INSERT OR IGNORE INTO upload_completions (upload_id) VALUES (NEW.id);
END;
