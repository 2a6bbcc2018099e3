function [request, xbest, fbest] = snobfit(file, x, f, params, dx)
  % Test stand-in for the sampling package: checks the arguments the exchange script passes,
  % logs them, and forwards the call to TREVO's own method through the program named in
  % SNOBFIT_FORWARD.
  fresh = nargin == 5;
  assert(isequal(size(params), [1 2]));
  u = params(1).bounds; v = params(2).bounds;
  assert(params(2).nreq == params(1).nreq && params(2).p == params(1).p);
  n = numel(u); m = size(x, 1);
  assert(size(x, 2) == n && isequal(size(f), [m 2]));
  log = fopen('snobfit_calls.log', 'a');
  fprintf(log, '%d %d %d %d %d %d', nargin, size(params, 1), size(params, 2), n, m, params(1).nreq);
  fprintf(log, ' %.17g', x(m, :), f(m, :));
  fprintf(log, '\n');
  fclose(log);
  % the helper reads the points and values row by row: MATLAB prints column by column
  call = fopen('snobfit_call.txt', 'w');
  fprintf(call, '%s\n%d %d %d %d %.17g\n', file, fresh, n, m, params(1).nreq, params(1).p);
  fprintf(call, '%.17g ', u); fprintf(call, '\n');
  fprintf(call, '%.17g ', v); fprintf(call, '\n');
  if fresh
    fprintf(call, '%.17g ', dx); fprintf(call, '\n');
  end
  fprintf(call, '%.17g ', x'); fprintf(call, '\n');
  fprintf(call, '%.17g ', f'); fprintf(call, '\n');
  fclose(call);
  status = system(['"' getenv('SNOBFIT_FORWARD') '" snobfit_call.txt snobfit_reply.txt']);
  assert(status == 0);
  reply = fopen('snobfit_reply.txt', 'r');
  head = fscanf(reply, '%f', 2);
  assert(head(1) == 0);
  request = reshape(fscanf(reply, '%f', head(2) * (n + 2)), n + 2, head(2))';
  fclose(reply);
  if strcmp(getenv('SNOBFIT_TEST_NAN'), '1') && ~isempty(request)
    request(1, 1) = NaN;
  end
  xbest = x(1, :); fbest = 0;
end
