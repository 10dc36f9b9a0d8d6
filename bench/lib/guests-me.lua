-- wrk script: GET /api/guest/me with the token in $GUEST_TOKEN. Every thread
-- has its own client addresses in X-Forwarded-For and moves to a new one
-- every 25 requests, below the limiter's 30 per address per minute; $KEY_NET,
-- the first part of the address, keeps the runs of a minute apart.
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("tid", threads)
end

function init(args)
  net = os.getenv("KEY_NET")
  token = os.getenv("GUEST_TOKEN")
  sent = 0
end

function request()
  local key = math.floor(sent / 25)
  sent = sent + 1
  return wrk.format("GET", "/api/guest/me", {
    ["X-Guest-Token"] = token,
    ["X-Forwarded-For"] = string.format("%s.%d.%d.%d", net, tid, math.floor(key / 250) % 250, key % 250),
  })
end
