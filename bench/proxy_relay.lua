-- wrk has no proxy option: ask the proxy for the absolute URI of the origin's file.
-- ORIGIN (host:port) and FILE (the path) come from the environment.
local origin = os.getenv("ORIGIN")
local file = os.getenv("FILE")
wrk.path = "http://" .. origin .. file
wrk.headers["Host"] = origin
