$offdigit
$offsymxref offsymlist
 set i /1*           5/;
 set j /1*           5/;
 parameters z(i), xij(i,j), screened(j), dismiss(i) ;
 dismiss(i) = 0;
 parameters betalo(j), betaup(j) ;
 z('1') =    1.50000000000000     ;
 z('2') =    4.25000000000000     ;
 z('3') =    9.12500000000000     ;
 z('4') =   5.000000000000000E-004;
 z('5') =    7.00000000000000     ;
 dismiss('5') = 1;
 xij('1', '1') =   0.666666666666667     ;
 xij('1', '2') =    1.00000000000000     ;
 xij('1', '3') =   0.333333333333333     ;
 xij('1', '5') =    1.00000000000000     ;
 xij('2', '1') =    1.33333333333333     ;
 xij('2', '2') =   0.500000000000000     ;
 xij('2', '3') =    1.33333333333333     ;
 xij('2', '5') =    1.00000000000000     ;
 xij('3', '1') =    2.00000000000000     ;
 xij('3', '2') =    1.50000000000000     ;
 xij('3', '3') =    3.00000000000000     ;
 xij('3', '5') =    1.00000000000000     ;
 xij('4', '1') =   0.333333333333333     ;
 xij('4', '2') =    2.00000000000000     ;
 xij('4', '3') =   8.333333333333333E-002;
 xij('4', '5') =    1.00000000000000     ;
 xij('5', '1') =    1.33333333333333     ;
 xij('5', '2') =    1.00000000000000     ;
 xij('5', '3') =    1.33333333333333     ;
 xij('5', '5') =    1.00000000000000     ;
 screened('1') =            1;
 betalo('1') =   -50.0000000000000     ;
 betaup('1') =    50.0000000000000     ;
 screened('2') =            1;
 betalo('2') =   -50.0000000000000     ;
 betaup('2') =    50.0000000000000     ;
 screened('3') =            1;
 betalo('3') =   -50.0000000000000     ;
 betaup('3') =    50.0000000000000     ;
 screened('4') =            0;
 screened('5') =            1;
 betalo('5') =   -50.0000000000000     ;
 betaup('5') =    50.0000000000000     ;
 binary variables y(j);
 variables beta(j), sseplus;
 beta.lo(j)=betalo(j);beta.up(j)=betaup(j);
 y.fx(j)$(not screened(j)) = 0;
 equations eq1;
 equations eq2, eq3, obj;
 eq1 .. sum(j $(screened(j)), y(j)) =l=            2 ;
 eq2(j) $(screened(j)) .. betalo(j)*y(j) =l= beta(j);
 eq3(j) $(screened(j)) .. beta(j) =l= betaup(j)*y(j);
 obj .. sseplus =e= 
 sum(i $ (dismiss(i) < 0.5), 
 power(z(i)-sum(j $(screened(j)),xij(i,j)*beta(j)),2))
  /   0.250000000000000      + 
    1.60943791243410      * sum(j $(screened(j)), y(j)) ;
 set g /1*           3/;
 set m /1*           4/;
 alias (g, gp);
 parameters grpbas(g,j), grpgrp(g,g);
 grpbas(g,j)=0; grpgrp(g,g)=0;
 parameters nmt(m,g), nmtp(m,g);
 parameters atl(m,g), atlp(m,g);
 parameters req(m,g), reqp(m,g);
 parameters xcl(m,g), xclp(m,g);
 nmt(m,g)=0; nmtp(m,g)=0;
 atl(m,g)=0; atlp(m,g)=0;
 req(m,g)=0; reqp(m,g)=0;
 xcl(m,g)=0; xclp(m,g)=0;
 grpbas('1', '1') = 1;
 grpbas('1', '3') = 1;
 grpbas('2', '2') = 1;
 grpgrp('3', '1') = 1;
 binary variables yg(g);
 yg.l('1') = 1;
 yg.l('3') = 1;
 equations eqnmt, eqatl, eqreq, eqxcl;
 equations selgrp1, selgrp2, selgrp3;
 selgrp1(g) .. yg(g) =L= sum(j $ grpbas(g,j), y(j)) + sum(gp $ grpgrp(g,gp), yg(gp)) ;
 selgrp2(g,j) $ grpbas(g,j) ..y(j) =L= yg(g);
 selgrp3(g,gp) $ grpgrp(g,gp) ..yg(gp) =L= yg(g);
 nmt('1', '1') = 1;
 nmtp('1', '1') =            1;
 atl('2', '3') = 1;
 atlp('2', '3') =            1;
 req('3', '2') = 1;
 reqp('3', '2') =            1;
 xcl('4', '2') = 1;
 xclp('4', '2') =            3;
 eqnmt(m,g) $ nmt(m,g) ..sum(j $ grpbas(g, j), y(j)) + sum(gp $ grpgrp(g, gp), yg(gp)) =L= nmtp(m,g); 
 eqatl(m,g) $ atl(m,g) ..sum(j $ grpbas(g, j), y(j)) + sum(gp $ grpgrp(g, gp), yg(gp)) =G= atlp(m,g); 
 eqreq(m,g) $ req(m,g) ..yg(g) =L= sum(gp $ (ord(gp) eq reqp(m,g)), yg(gp)); 
 eqxcl(m,g) $ xcl(m,g) ..sum(gp $ (ord(gp) eq xclp(m,g)), yg(gp)) =L= 1-yg(g); 
 model ssemip /all/;
 option optca =   5.000000074505806E-002 ;
 option optcr =   9.999999747378752E-005 ;
 option limrow=0 ;
 option limcol=0 ;
 option solprint=off ;
 option reslim =   1000.00000000000      ;
$onecho > perno.opt
 secret maxiphdives: -1
 deltaTerm 1
 deltaT 5
 deltaA 0.1
 deltaR 0.1
 AbsIntFeasTol 1e-12
 RelIntFeasTol 0
$offecho
ssemip.optfile = 1;
 option miqcp=perno ;
 solve ssemip minimizing sseplus using miqcp;
 file res;
 put res;
 res.pc=4;
 put ssemip.modelstat:3:0 / ;
 put sseplus.l / ;
 loop(j,
 put y.l(j):1:0, beta.l(j) /;
 );
 putclose res;
