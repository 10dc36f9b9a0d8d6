-- A guest's uploads in progress, counted before each of its creations: with
-- the status in the index the count reads only those rows, not every file
-- the guest ever sent. Run on every start like the scripts before it.
CREATE INDEX IF NOT EXISTS idx_uploads_guest_status ON uploads(guest_id, status);
