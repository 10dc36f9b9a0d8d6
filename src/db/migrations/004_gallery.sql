-- Previews and the slideshow's visibility of uploads. Run on every start
-- like the scripts before it.

-- Uploads that have a preview, made by the guest's browser; the image itself
-- lies in upload_dir/.previews/<upload_id> and its type is read from it.
CREATE TABLE IF NOT EXISTS upload_previews (
    upload_id  TEXT PRIMARY KEY,
    size       INTEGER NOT NULL,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- Uploads the host hid from the slideshow (hidden = 1) or showed again
-- (hidden = 0); no row: shown. `seq` is the number of the latest change and
-- only grows across the table, so "changed since N" is one range.
CREATE TABLE IF NOT EXISTS upload_visibility (
    upload_id TEXT PRIMARY KEY,
    hidden    INTEGER NOT NULL,
    seq       INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_upload_visibility_seq ON upload_visibility(seq);
