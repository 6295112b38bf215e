-- A JSON body of exactly 1 MiB (1,048,576 bytes), posted on every request.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"note":"' .. string.rep("x", 1048576 - 11) .. '"}'
