-- What the admin pages count, kept ready so that a page does not walk every
-- upload. Run on every start like 001_init.sql.

-- Files and completed bytes per guest (the guest list), kept by the
-- triggers below on every change of an upload row.
CREATE TABLE IF NOT EXISTS guest_upload_totals (
    guest_id        TEXT PRIMARY KEY,
    files           INTEGER NOT NULL,
    completed_bytes INTEGER NOT NULL
) WITHOUT ROWID;

-- Filled from the uploads once, when the table is new; the triggers keep it
-- from then on, whoever writes the uploads.
INSERT INTO guest_upload_totals (guest_id, files, completed_bytes)
SELECT guest_id, COUNT(*), SUM(CASE WHEN status = 'completed' THEN size ELSE 0 END)
FROM uploads
WHERE NOT EXISTS (SELECT 1 FROM guest_upload_totals)
GROUP BY guest_id;

CREATE TRIGGER IF NOT EXISTS uploads_totals_insert AFTER INSERT ON uploads
BEGIN
    INSERT INTO guest_upload_totals (guest_id, files, completed_bytes)
    VALUES (NEW.guest_id, 1, CASE WHEN NEW.status = 'completed' THEN NEW.size ELSE 0 END)
    ON CONFLICT (guest_id) DO UPDATE SET files = files + 1,
                                         completed_bytes = completed_bytes + excluded.completed_bytes;
END;

CREATE TRIGGER IF NOT EXISTS uploads_totals_update AFTER UPDATE OF guest_id, status, size ON uploads
BEGIN
    UPDATE guest_upload_totals
    SET files = files - 1,
        completed_bytes = completed_bytes - CASE WHEN OLD.status = 'completed' THEN OLD.size ELSE 0 END
    WHERE guest_id = OLD.guest_id;
    INSERT INTO guest_upload_totals (guest_id, files, completed_bytes)
    VALUES (NEW.guest_id, 1, CASE WHEN NEW.status = 'completed' THEN NEW.size ELSE 0 END)
    ON CONFLICT (guest_id) DO UPDATE SET files = files + 1,
                                         completed_bytes = completed_bytes + excluded.completed_bytes;
END;

CREATE TRIGGER IF NOT EXISTS uploads_totals_delete AFTER DELETE ON uploads
BEGIN
    UPDATE guest_upload_totals
    SET files = files - 1,
        completed_bytes = completed_bytes - CASE WHEN OLD.status = 'completed' THEN OLD.size ELSE 0 END
    WHERE guest_id = OLD.guest_id;
END;

-- Files and bytes per status (the statistics), read from the index alone.
CREATE INDEX IF NOT EXISTS idx_uploads_status_size ON uploads(status, size);
